#include "engine/control/engine_routes.h"

#include "engine/base/log.h"
#include "engine/control/live_readiness.h"
#include "engine/files/signal_logger.h"
#include "engine/veltrix.h"

namespace quorvane::control {

namespace {

void record_event(Veltrix& engine, const std::string& kind, const std::string& text) {
  try {
    engine.push_event(kind, text);
  } catch (...) {
    // A failing event record never changes the reply.
  }
}

void set_paper(Veltrix& engine, bool paper) {
  engine.executor().set_paper_mode(paper);
  engine.dry_run() = paper;
  engine.signal_log().set_dry_run(paper);
}

}  // namespace

ApiResponse pause_route(Veltrix& engine, const RouteInput&) {
  const bool was_paused = engine.paused().exchange(true);
  if (!was_paused) {
    log_api().warn("[API] Bot PAUSED — no new entries until /resume");
    record_event(engine, "pause", "Bot paused via API");
  }
  return json_response(Json{{"paused", true}, {"was_paused", was_paused}});
}

ApiResponse resume_route(Veltrix& engine, const RouteInput&) {
  const bool was_paused = engine.paused().exchange(false);
  engine.awaiting_strategy() = false;
  if (was_paused) {
    log_api().warn("[API] Bot RESUMED — new entries allowed");
    record_event(engine, "resume", "Bot resumed via API");
  }
  return json_response(Json{{"paused", false}, {"was_paused", was_paused}});
}

ApiResponse scan_now_route(Veltrix& engine, const RouteInput&) {
  engine.scan_now_event().set();
  record_event(engine, "scan_now", "Scan-now triggered via API");
  log_api().warn("[API] /scan-now triggered — next tick will fire immediately");
  return json_response(Json{{"triggered", true}});
}

ApiResponse shutdown_route(Veltrix& engine, const RouteInput&) {
  log_api().warn("[API] /shutdown requested — bot will exit after this tick");
  record_event(engine, "shutdown", "Shutdown requested via API");
  engine.request_stop();
  return json_response(Json{{"shutdown", true}});
}

ApiResponse dry_run_on_route(Veltrix& engine, const RouteInput&) {
  const bool was_paper = engine.executor().paper_mode();
  set_paper(engine, true);
  if (!was_paper) {
    log_api().warn("[API] DRY-RUN ON — orders are now simulated");
    record_event(engine, "config_patch", "Dry-run ON (paper trading)");
  }
  return json_response(Json{{"dry_run", true}, {"paper_mode", true}, {"was_paper", was_paper}});
}

ApiResponse dry_run_off_route(Veltrix& engine, const RouteInput&) {
  if (engine.config().get()->force_paper) {
    throw HttpError(400, "This bot is simulation-locked (--dry-run) and cannot go live.");
  }
  if (!executor_has_live_credentials(engine.executor())) {
    throw HttpError(400,
                    "Cannot enable LIVE mode: executor was initialized without credentials.  "
                    "Restart the bot with KALSHI_API_KEY_ID + KALSHI_PRIVATE_KEY_PATH (or "
                    "POLY_PRIVATE_KEY + POLY_FUNDER) set in the environment.");
  }
  const bool was_paper = engine.executor().paper_mode();
  set_paper(engine, false);
  if (was_paper) {
    log_api().warn("[API] DRY-RUN OFF — LIVE trading resumed");
    record_event(engine, "config_patch", "Dry-run OFF (LIVE trading)");
  }
  return json_response(Json{{"dry_run", false}, {"paper_mode", false}, {"was_paper", was_paper}});
}

}  // namespace quorvane::control
