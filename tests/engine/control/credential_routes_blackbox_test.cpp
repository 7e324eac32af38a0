// The /credentials routes of the built engine against the fake exchange with
// a registered key: without a session bus the key goes to the protected file
// (modes, marker, masks), under an unlocked gnome-keyring to the Secret
// Service; refusals save nothing; the simulation engine stores a key without
// applying it and reports from the marker; a live-slot engine goes live at
// once, paused awaiting a strategy, and back on DELETE; a packaged engine
// tells ignored environment credentials from allowed ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/text.h"
#include "tests/engine/credentials/keyring_session.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/controlled_engine.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kKeyId = "abcd-key-wxyz";  // 13 characters
const std::string kMasked = "abcd••••••wxyz";
const std::string kShortKeyId = "k8chars1";  // 8 characters
const std::string kRejected =
    "Couldn't verify with the exchange: The exchange rejected these credentials. Check the key ID "
    "and that the key is active.";

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::string body_for(const std::string& key_id, const std::string& pem) {
  return Json{{"api_key_id", key_id}, {"private_key_pem", pem}}.dump();
}

class CredentialRoutes : public ::testing::Test {
 protected:
  void SetUp() override { exchange_.set_public_key(test_rsa_key().public_pem, kKeyId); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- engine log ---\n" << engine_.log() << "\n";
  }

  void start(bool simulation, std::map<std::string, std::string> env = {},
             const std::string& program = engine_binary()) {
    engine_.start({.simulation = simulation,
                   .exchange = exchange_.base_url(),
                   .env = env,
                   .program = program});
  }

  fs::path credentials_file() const { return engine_.user_dir() / "credentials.json"; }
  fs::path marker() const { return engine_.user_dir() / "configured"; }
  const std::string& pem() const { return test_rsa_key().private_pem; }

  // Neither the key id nor any line of the PEM's body is in the log.
  void expect_no_secret_in_log(const std::string& key_id) {
    const std::string log = engine_.log();
    EXPECT_EQ(log.find(key_id), std::string::npos);
    const std::string pem_line = pem().substr(pem().find('\n') + 1, 40);
    EXPECT_EQ(log.find(pem_line), std::string::npos);
  }

  FakeExchange exchange_;
  TempDir dir_;
  ControlledEngine engine_{dir_.path()};
};

TEST_F(CredentialRoutes, WithoutABusTheKeyGoesToTheProtectedFileAndTheEngineGoesLive) {
  start(false);
  const ControlReply before = engine_.get("/credentials");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body, (Json{{"configured", false},
                               {"api_key_id_masked", nullptr},
                               {"backend", "file"},
                               {"backend_label", "a protected file on this computer"},
                               {"source", "none"},
                               {"paper_mode", true},
                               {"simulation_locked", false},
                               {"can_trade_live", false}}));

  const ControlReply saved = engine_.post("/credentials", body_for(kKeyId, pem() + "\n"));
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(saved.body, (Json{{"ok", true},
                              {"backend", "file"},
                              {"applied", true},
                              {"paper_mode", false},
                              {"changed", true},
                              {"paused", true},
                              {"awaiting_strategy", true},
                              {"configured", true},
                              {"api_key_id_masked", kMasked},
                              {"backend_label", "a protected file on this computer"},
                              {"source", "file"}}));
  EXPECT_EQ(mode_of(engine_.user_dir()), 0700u);
  EXPECT_EQ(mode_of(credentials_file()), 0600u);
  EXPECT_EQ(read_file(marker()), "file");
  const Json file = Json::parse(read_file(credentials_file()));
  EXPECT_EQ(file["api_key_id"], kKeyId);
  const Json status = engine_.get("/status").body;
  EXPECT_EQ(status["dry_run"], false);
  EXPECT_EQ(status["paused"], true);
  EXPECT_EQ(status["awaiting_strategy"], true);

  const ControlReply now = engine_.get("/credentials");
  EXPECT_EQ(now.body["configured"], true);
  EXPECT_EQ(now.body["api_key_id_masked"], kMasked);
  EXPECT_EQ(now.body["source"], "file");
  EXPECT_EQ(now.body["can_trade_live"], true);

  // Back to paper.
  const ControlReply cleared = engine_.call("DELETE", "/credentials");
  ASSERT_EQ(cleared.status, 200) << cleared.text;
  EXPECT_EQ(keys_of(cleared.body),
            (std::vector<std::string>{"ok", "applied", "paper_mode", "changed", "paused",
                                      "awaiting_strategy", "configured", "api_key_id_masked",
                                      "backend", "backend_label", "source"}));
  EXPECT_EQ(cleared.body["applied"], true);
  EXPECT_EQ(cleared.body["paper_mode"], true);
  EXPECT_EQ(cleared.body["changed"], true);
  EXPECT_EQ(cleared.body["configured"], false);
  EXPECT_EQ(cleared.body["source"], "none");
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(engine_.get("/status").body["dry_run"], true);

  // A key id of 8 characters is all bullets.
  exchange_.set_public_key(test_rsa_key().public_pem, kShortKeyId);
  const ControlReply short_key = engine_.post("/credentials", body_for(kShortKeyId, pem()));
  ASSERT_EQ(short_key.status, 200) << short_key.text;
  EXPECT_EQ(short_key.body["api_key_id_masked"], "••••••••");
  expect_no_secret_in_log(kKeyId);
}

TEST_F(CredentialRoutes, RefusalsSaveNothing) {
  start(false);
  const std::string not_a_key =
      "That doesn't look like a private key file. Paste the whole contents of the .pem / .key "
      "file, including the -----BEGIN PRIVATE KEY----- line.";
  struct Case {
    std::string body;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"{}", "API key ID is required."},
      {R"({"api_key_id": "  ", "private_key_pem": "x"})", "API key ID is required."},
      {R"({"api_key_id": null})", "API key ID is required."},
      {body_for(kKeyId, "just some text"), not_a_key},
      {body_for(kKeyId, "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----"),
       "That private key couldn't be read. Check you pasted the whole file."},
      {body_for("some-other-key-id", pem()), kRejected},  // the exchange answers 401
  };
  for (const Case& c : cases) {
    const ControlReply reply = engine_.post("/credentials", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.body["detail"], c.detail) << c.body;
  }
  EXPECT_EQ(engine_.post("/credentials", "[1]").status, 422);
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(engine_.get("/status").body["dry_run"], true);

  // The exchange down: its failure named.
  exchange_.fail_next("/portfolio/balance", 1, 503, R"({"error": "maintenance"})");
  const ControlReply down = engine_.post("/credentials", body_for(kKeyId, pem()));
  EXPECT_EQ(down.status, 400);
  EXPECT_EQ(down.body["detail"].get<std::string>().rfind("Couldn't verify with the exchange: ", 0),
            0u)
      << down.text;
  EXPECT_NE(down.body["detail"].get<std::string>().find("503"), std::string::npos) << down.text;
  EXPECT_FALSE(fs::exists(credentials_file()));
}

TEST_F(CredentialRoutes, TheSimulationEngineStoresWithoutApplyingAndReadsTheMarker) {
  start(true);
  const ControlReply saved = engine_.post("/credentials", body_for(kKeyId, pem()));
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(saved.body, (Json{{"ok", true},
                              {"backend", "file"},
                              {"applied", false},
                              {"simulation_locked", true},
                              {"configured", true},
                              {"api_key_id_masked", kMasked},
                              {"backend_label", "a protected file on this computer"},
                              {"source", "file"}}));
  EXPECT_EQ(read_file(marker()), "file");
  EXPECT_EQ(engine_.get("/status").body["dry_run"], true);
  EXPECT_NE(engine_.log().find("[API] credentials saved via the simulation bot — not applied here"),
            std::string::npos);

  // The marker alone answers: no key id, even though the file holds one.
  const ControlReply status = engine_.get("/credentials");
  EXPECT_EQ(status.body, (Json{{"configured", true},
                               {"api_key_id_masked", nullptr},
                               {"backend", "file"},
                               {"backend_label", "a protected file on this computer"},
                               {"source", "file"},
                               {"paper_mode", true},
                               {"simulation_locked", true},
                               {"can_trade_live", false}}));

  const ControlReply cleared = engine_.call("DELETE", "/credentials");
  ASSERT_EQ(cleared.status, 200);
  EXPECT_EQ(keys_of(cleared.body),
            (std::vector<std::string>{"ok", "applied", "simulation_locked", "configured",
                                      "api_key_id_masked", "backend", "backend_label", "source"}));
  EXPECT_EQ(cleared.body["applied"], false);
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_EQ(engine_.get("/credentials").body["configured"], false);
}

TEST_F(CredentialRoutes, APackagedEngineTellsIgnoredEnvironmentCredentialsFromAllowedOnes) {
  const fs::path binaries = dir_ / "Marrowind" / "binaries";
  fs::create_directories(binaries);
  fs::copy_file(engine_binary(), binaries / "quorvane-engine");
  write_file(dir_ / "key.pem", pem());
  const std::map<std::string, std::string> env = {
      {"KALSHI_API_KEY_ID", kKeyId}, {"KALSHI_PRIVATE_KEY_PATH", (dir_ / "key.pem").string()}};

  start(false, env, (binaries / "quorvane-engine").string());
  Json status = engine_.get("/credentials").body;
  EXPECT_EQ(status["source"], "environment_ignored");
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["paper_mode"], true);
  engine_.stop();

  auto allowed = env;
  allowed["QUORVANE_ALLOW_ENV_CREDENTIALS"] = "1";
  start(false, allowed, (binaries / "quorvane-engine").string());
  status = engine_.get("/credentials").body;
  EXPECT_EQ(status["source"], "environment");
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["api_key_id_masked"], kMasked);
  EXPECT_EQ(status["can_trade_live"], true);
}

// Under an unlocked keyring on a private session bus: the two entries, no file.
class KeychainCredentialRoutes : public CredentialRoutes {
 protected:
  void SetUp() override {
    if (session_kind().empty()) {
      const std::string missing = missing_tools();
      if (!missing.empty()) GTEST_SKIP() << "keychain tests need " << missing << " (not found)";
    }
    CredentialRoutes::SetUp();
  }
};

TEST_F(KeychainCredentialRoutes, AnAcceptedKeyLandsInTheSecretService) {
  if (delegated_to_session("unlocked")) return;
  // The session's bus, not the default's empty address.
  engine_.start({.simulation = false,
                 .exchange = exchange_.base_url(),
                 .env = {{"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")}}});
  EXPECT_EQ(engine_.get("/credentials").body["backend"], "keychain");

  const ControlReply saved = engine_.post("/credentials", body_for(kKeyId, pem()));
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(saved.body["backend"], "keychain");
  EXPECT_EQ(saved.body["backend_label"], "your OS keychain");
  EXPECT_EQ(saved.body["source"], "keychain");
  EXPECT_EQ(saved.body["paper_mode"], false);
  EXPECT_EQ(lookup_entry("api_key_id"), kKeyId);
  EXPECT_EQ(lookup_entry("private_key_pem"), trim(pem()));
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_EQ(read_file(marker()), "keychain");

  ASSERT_EQ(engine_.call("DELETE", "/credentials").status, 200);
  EXPECT_EQ(lookup_entry("api_key_id"), std::nullopt);
  EXPECT_EQ(lookup_entry("private_key_pem"), std::nullopt);
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace quorvane::testing
