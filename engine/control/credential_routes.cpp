#include "engine/control/credential_routes.h"

#include <exception>

#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/control/exchange_key_check.h"
#include "engine/credentials/credential_store.h"
#include "engine/veltrix.h"

namespace quorvane::control {

namespace {

const char* const kNotAKey =
    "That doesn't look like a private key file. Paste the whole contents of the .pem / .key file, "
    "including the -----BEGIN PRIVATE KEY----- line.";

// A body member as text, trimmed; missing or null is empty.
std::string member_text(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return "";
  return trim(it->is_string() ? it->get<std::string>() : it->dump());
}

// The masked-status members appended to `reply` (a member it holds already,
// such as `backend`, keeps its place).
void add_status(Json& reply, const MaskedStatus& status) {
  const Json members = status.to_json();
  for (const auto& [key, value] : members.items()) reply[key] = value;
}

}  // namespace

ApiResponse credentials_status_route(Veltrix& engine, const RouteInput&) {
  CredentialStore store;
  const bool locked = engine.simulation_locked();
  MaskedStatus status;
  if (locked) {
    // A simulation engine never reads the key itself.
    status = store.status_from_marker();
  } else {
    try {
      store.sync_marker();
    } catch (const std::exception&) {
      // The marker is a courtesy to other programs; the status still answers.
    }
    status = store.status();
  }
  const bool paper = engine.trades_on_paper();
  Json reply = status.to_json();
  reply["paper_mode"] = paper;
  reply["simulation_locked"] = locked;
  reply["can_trade_live"] = status.configured && !paper && !locked;
  return json_response(reply);
}

ApiResponse credentials_set_route(Veltrix& engine, const RouteInput& input) {
  const std::string key_id = member_text(input.body, "api_key_id");
  const std::string pem = member_text(input.body, "private_key_pem");
  if (key_id.empty()) throw HttpError(400, "API key ID is required.");
  if (!contains(pem, "PRIVATE KEY")) throw HttpError(400, kNotAKey);

  verify_exchange_key(key_id, pem, engine.config().get()->kalshi_host);

  CredentialStore store;
  try {
    store.save(key_id, pem);
  } catch (const CredentialValidationError& e) {
    throw HttpError(400, e.what());
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("Couldn't save credentials: ") + e.what());
  }

  if (engine.simulation_locked()) {
    log_api().warn("[API] credentials saved via the simulation bot — not applied here");
    const MaskedStatus status = store.status();
    Json reply{
        {"ok", true}, {"backend", status.backend}, {"applied", false}, {"simulation_locked", true}};
    add_status(reply, status);
    return json_response(reply);
  }

  CredentialSwitch switched;
  try {
    switched = engine.apply_credentials();
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("Saved, but couldn't switch mode: ") + e.what());
  }
  log_api().warn("[API] credentials saved and applied — bot is paused awaiting a strategy");
  const MaskedStatus status = store.status();
  Json reply{{"ok", true},
             {"backend", status.backend},
             {"applied", true},
             {"paper_mode", switched.paper_mode},
             {"changed", switched.changed},
             {"paused", true},
             {"awaiting_strategy", true}};
  add_status(reply, status);
  return json_response(reply);
}

ApiResponse credentials_clear_route(Veltrix& engine, const RouteInput&) {
  CredentialStore store;
  try {
    store.clear();
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("Couldn't clear credentials: ") + e.what());
  }
  if (engine.simulation_locked()) {
    Json reply{{"ok", true}, {"applied", false}, {"simulation_locked", true}};
    add_status(reply, store.status());
    return json_response(reply);
  }
  CredentialSwitch switched;
  try {
    switched = engine.apply_credentials();
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("Cleared, but couldn't switch mode: ") + e.what());
  }
  Json reply{{"ok", true},
             {"applied", true},
             {"paper_mode", switched.paper_mode},
             {"changed", switched.changed},
             {"paused", engine.paused().load()},
             {"awaiting_strategy", engine.awaiting_strategy().load()}};
  add_status(reply, store.status());
  return json_response(reply);
}

}  // namespace quorvane::control
