// The built engine takes its exchange key from the credential store: a key
// saved to the protected file makes it trade live against the fake exchange,
// and a packaged engine (the program in an application's "binaries" folder)
// ignores the KALSHI_* variables unless QUORVANE_ALLOW_ENV_CREDENTIALS is 1.
// Without a session bus the keychain's library is never loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/credentials/credential_store.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kKeyId = "engine-key-0001";
const std::string kLive = "LIVE TRADING MODE — connected to Kalshi";
const std::string kPaper = "KALSHI PAPER MODE — no API credentials found";
const std::string kIgnoring =
    "[creds] IGNORING KALSHI_* environment variables in a packaged build — save credentials in "
    "the app to trade live";

class EngineCredentials : public ::testing::Test {
 protected:
  void SetUp() override { fake_.set_public_key(test_rsa_key().public_pem, kKeyId); }
  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  // Starts `program` (the built engine by default), paused, with HOME in the
  // temp dir and no credential variable of the surrounding environment.
  void start(std::map<std::string, std::string> extra_env = {},
             const std::string& program = engine_binary()) {
    std::map<std::string, std::string> env = offline_env_without_credentials(home_.path());
    for (auto& [name, value] : extra_env) env[name] = value;
    const EngineCommand command{.simulation = false,
                                .sports_mode = false,
                                .data_dir = home_ / "data",
                                .exchange = fake_.base_url(),
                                .start_paused = true,
                                .interval = 60};
    engine_ = std::make_unique<EngineProcess>(program, command.args(), env);
  }

  // Waits for the engine's choice of mode; "live", "paper" or "" when it never says.
  std::string mode() {
    if (!engine_->wait_for_log("MODE")) return "";
    if (engine_->err().find(kLive) != std::string::npos) return "live";
    if (engine_->err().find(kPaper) != std::string::npos) return "paper";
    return "";
  }

  // The engine program copied into an application's resource folder.
  std::string packaged_copy() {
    const fs::path binaries = home_ / "Marrowind" / "binaries";
    fs::create_directories(binaries);
    fs::copy_file(engine_binary(), binaries / "quorvane-engine");
    return (binaries / "quorvane-engine").string();
  }

  // The key as the environment fallback reads it.
  std::map<std::string, std::string> key_in_environment() {
    write_file(home_ / "kalshi.pem", test_rsa_key().private_pem);
    return {{"KALSHI_API_KEY_ID", kKeyId}, {"KALSHI_PRIVATE_KEY_PATH", "~/kalshi.pem"}};
  }

  TempDir home_;
  FakeExchange fake_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(EngineCredentials, AKeySavedToTheFileMakesTheEngineLive) {
  CredentialStore store(nullptr, home_ / ".quorvane");
  ASSERT_EQ(store.save(kKeyId, test_rsa_key().private_pem), "file");
  start();
  EXPECT_EQ(mode(), "live");
}

// The keychain's library (and GLib with it) is loaded only when a session bus
// could serve it: an engine started without one reads its key from the file
// and never maps them.
TEST_F(EngineCredentials, WithoutASessionBusTheKeychainLibraryIsNeverLoaded) {
  CredentialStore store(nullptr, home_ / ".quorvane");
  ASSERT_EQ(store.save(kKeyId, test_rsa_key().private_pem), "file");
  start();
  ASSERT_EQ(mode(), "live");
  const std::string maps = read_file("/proc/" + std::to_string(engine_->pid()) + "/maps");
  // A library the engine loads with it (libcurl waits for the first request).
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
  for (const char* library : {"libsecret-1", "libglib-2.0", "libgio-2.0"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
}

TEST_F(EngineCredentials, WithNothingStoredTheEngineTradesOnPaper) {
  start();
  EXPECT_EQ(mode(), "paper");
}

TEST_F(EngineCredentials, TheEnvironmentServesAnEngineBuiltFromSource) {
  start(key_in_environment());
  EXPECT_EQ(mode(), "live");
  EXPECT_EQ(engine_->err().find("IGNORING"), std::string::npos);
}

TEST_F(EngineCredentials, APackagedEngineIgnoresTheEnvironmentUnlessAllowed) {
  const std::string packaged = packaged_copy();
  start(key_in_environment(), packaged);
  EXPECT_EQ(mode(), "paper");
  EXPECT_NE(engine_->err().find(kIgnoring), std::string::npos);
  engine_.reset();

  auto allowed = key_in_environment();
  allowed["QUORVANE_ALLOW_ENV_CREDENTIALS"] = "1";
  start(allowed, packaged);
  EXPECT_EQ(mode(), "live");
}

}  // namespace
}  // namespace quorvane::testing
