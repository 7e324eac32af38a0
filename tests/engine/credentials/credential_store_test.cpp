// The credential store with the protected file and a scripted keychain: the
// files' modes and content, the marker, the masked status, the keychain
// fall-backs, the environment fallback and the packaged-build rule.
#include "engine/credentials/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/packaged_build.h"
#include "engine/credentials/credential_file.h"
#include "engine/venue/credential_source.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "tests/engine/credentials/credentials_test_support.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kKeyId = "a1b2c3d4-e5f6-7788-99aa-bbccddeeff00";
const std::string kBullet = "\xE2\x80\xA2";  // U+2022
const std::string kMaskedKeyId =
    "a1b2" + kBullet + kBullet + kBullet + kBullet + kBullet + kBullet + "ff00";
const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----";
const std::string kFileLabel = "a protected file on this computer";
const std::string kKeychainLabel = "your OS keychain";

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { packaged_build_test_hooks::set_packaged_build(false); }
  void TearDown() override {
    packaged_build_test_hooks::set_packaged_build(std::nullopt);
    if (HasFailure()) std::cerr << "--- credential log ---\n" << log_.dump();
  }

  fs::path dir() const { return home_ / ".quorvane"; }
  std::string marker() const { return read_file(dir() / "configured"); }
  bool has_marker() const { return fs::exists(dir() / "configured"); }
  CredentialStore store_with(std::shared_ptr<StubKeychain> keychain) {
    return CredentialStore(std::move(keychain), dir());
  }
  // No line of the log holds the key id or any line of the PEM.
  void expect_no_key_material_logged(const std::string& key_id = kKeyId) const {
    for (const std::string& line : log_.lines()) {
      EXPECT_EQ(line.find(key_id), std::string::npos) << line;
      EXPECT_EQ(line.find("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"), std::string::npos) << line;
    }
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_forced_backend_{"QUORVANE_CREDENTIAL_BACKEND", std::nullopt};
  ScopedEnv no_allow_{"QUORVANE_ALLOW_ENV_CREDENTIALS", std::nullopt};
  ScopedEnv no_env_id_{"KALSHI_API_KEY_ID", std::nullopt};
  ScopedEnv no_env_path_{"KALSHI_PRIVATE_KEY_PATH", std::nullopt};
  LogCapture log_{log_credentials()};
};

TEST_F(CredentialStoreTest, WithoutABusTheFileHoldsThePairPrivately) {
  CredentialStore store;  // the system keychain: no session bus, so none
  EXPECT_EQ(store.dir(), dir());
  EXPECT_EQ(store.backend_name(), "file");
  EXPECT_EQ(store.backend_label(), kFileLabel);

  const mode_t old_mask = ::umask(0);  // the modes must not depend on the umask
  const std::string backend = store.save("  " + kKeyId + "\n", "\n" + kPem + "\n\n");
  ::umask(old_mask);
  EXPECT_EQ(backend, "file");

  EXPECT_EQ(file_mode(dir()), 0700u);
  EXPECT_EQ(file_mode(dir() / "credentials.json"), 0600u);
  EXPECT_EQ(folder_names(dir()), (std::vector<std::string>{"configured", "credentials.json"}));
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  expected["api_key_id"] = kKeyId;
  expected["private_key_pem"] = kPem;
  EXPECT_EQ(read_file(dir() / "credentials.json"), expected.dump(2));
  EXPECT_EQ(marker(), "file");  // no line break

  const CredentialPair pair = store.load();
  EXPECT_EQ(pair.api_key_id, kKeyId);
  EXPECT_EQ(pair.private_key_pem, kPem);

  const MaskedStatus status = store.status();
  EXPECT_EQ(status.to_json().dump(), nlohmann::ordered_json({{"configured", true},
                                                             {"api_key_id_masked", kMaskedKeyId},
                                                             {"backend", "file"},
                                                             {"backend_label", kFileLabel},
                                                             {"source", "file"}})
                                         .dump());
  EXPECT_TRUE(log_.has("[creds] saved to protected file"));
  expect_no_key_material_logged();
}

TEST_F(CredentialStoreTest, ADirectoryLeftOpenIsClosedAgainOnSave) {
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms(0755));
  CredentialStore store;
  store.save(kKeyId, kPem);
  EXPECT_EQ(file_mode(dir()), 0700u);
}

TEST_F(CredentialStoreTest, SaveReplacesALinkInsteadOfWritingThroughIt) {
  fs::create_directories(dir());
  const fs::path elsewhere = home_ / "elsewhere.json";
  write_file(elsewhere, "untouched");
  fs::create_symlink(elsewhere, dir() / "credentials.json");
  CredentialStore store;
  store.save(kKeyId, kPem);
  EXPECT_EQ(read_file(elsewhere), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir() / "credentials.json"));
  EXPECT_EQ(file_mode(dir() / "credentials.json"), 0600u);
  EXPECT_EQ(store.load().api_key_id, kKeyId);
}

TEST(CredentialMask, ShortIdsAreAllBulletsLongerOnesShowTheirEnds) {
  const std::string& b = kBullet;
  const struct {
    std::string id, masked;
  } cases[] = {
      {"", ""},
      {"abc", b + b + b},
      {"12345678", b + b + b + b + b + b + b + b},
      {"123456789", "1234" + b + b + b + b + b + b + "6789"},
      {"abcdefghijkl", "abcd" + b + b + b + b + b + b + "ijkl"},
      {"  abcdefghijkl\t", "abcd" + b + b + b + b + b + b + "ijkl"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_key_id(c.id), c.masked) << c.id;
}

TEST_F(CredentialStoreTest, RefusesAMissingKeyIdOrSomethingThatIsNoKey) {
  CredentialStore store;
  try {
    store.save("   ", kPem);
    ADD_FAILURE() << "no error";
  } catch (const CredentialValidationError& e) {
    EXPECT_STREQ(e.what(), "API key ID is required.");
  }
  try {
    store.save(kKeyId, "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----");
    ADD_FAILURE() << "no error";
  } catch (const CredentialValidationError& e) {
    EXPECT_STREQ(e.what(),
                 "That doesn't look like a private key file. Paste the whole contents of the .pem "
                 "/ .key file Kalshi gave you, including the -----BEGIN PRIVATE KEY----- line.");
  }
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(CredentialStoreTest, AWorkingKeychainHoldsBothEntriesAndTheFileGoes) {
  auto keychain = std::make_shared<StubKeychain>();
  CredentialStore store = store_with(keychain);
  write_credential_file(dir(), "old-id-123456", kPem);  // from an earlier save to the file

  EXPECT_EQ(store.save(kKeyId, kPem + "\n"), "keychain");
  EXPECT_EQ(keychain->entries, (std::map<std::string, std::string>{{"api_key_id", kKeyId},
                                                                   {"private_key_pem", kPem}}));
  EXPECT_FALSE(fs::exists(dir() / "credentials.json"));
  EXPECT_EQ(marker(), "keychain");

  const MaskedStatus status = store.status();
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.api_key_id_masked, kMaskedKeyId);
  EXPECT_EQ(status.backend, "keychain");
  EXPECT_EQ(status.backend_label, kKeychainLabel);
  EXPECT_EQ(status.source, "keychain");
  EXPECT_EQ(store.load().api_key_id, kKeyId);
  EXPECT_TRUE(log_.has("[creds] saved to OS keychain"));
  expect_no_key_material_logged();
}

// The keychain takes the key id, then refuses the PEM: the pair ends up in the
// file alone, and everything that reports it says so.
TEST_F(CredentialStoreTest, AKeychainFailingItsSecondWriteLeavesNoMixedPair) {
  const struct {
    const char* name;
    std::map<std::string, std::string> before;
  } cases[] = {
      {"empty keychain", {}},
      {"over an older pair", {{"api_key_id", "old-id-999999"}, {"private_key_pem", "old pem"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    log_.clear();
    auto keychain = std::make_shared<StubKeychain>();
    keychain->entries = c.before;
    keychain->fail_write_call = 2;
    CredentialStore store = store_with(keychain);

    EXPECT_EQ(store.save(kKeyId, kPem), "file");
    EXPECT_TRUE(
        log_.has("[creds] keychain write failed (stub: write refused) — falling back to file"));
    EXPECT_TRUE(keychain->entries.empty());  // neither the new id nor the old pair is left
    EXPECT_EQ(file_mode(dir() / "credentials.json"), 0600u);
    EXPECT_EQ(marker(), "file");

    const CredentialPair pair = store.load();
    EXPECT_EQ(pair.api_key_id, kKeyId);
    EXPECT_EQ(pair.private_key_pem, kPem);
    const MaskedStatus status = store.status();
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.backend, "file");
    EXPECT_EQ(status.backend_label, kFileLabel);
    EXPECT_EQ(status.source, "file");
    EXPECT_EQ(store.backend_name(), "keychain");  // the store's choice is unchanged
    expect_no_key_material_logged();
  }
}

TEST_F(CredentialStoreTest, BackendFollowsWhereThePairIsWhileAKeychainAnswers) {
  auto keychain = std::make_shared<StubKeychain>();
  CredentialStore store = store_with(keychain);

  // Nothing stored: the store's own backend.
  MaskedStatus status = store.status();
  EXPECT_FALSE(status.configured);
  EXPECT_EQ(status.api_key_id_masked, std::nullopt);
  EXPECT_EQ(status.backend, "keychain");
  EXPECT_EQ(status.source, "none");
  EXPECT_FALSE(store.sync_marker());
  EXPECT_FALSE(has_marker());

  // Saved to the file while no keychain answered, read while one does.
  write_credential_file(dir(), kKeyId, kPem);
  status = store.status();
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.backend, "file");
  EXPECT_EQ(status.backend_label, kFileLabel);
  EXPECT_EQ(status.source, "file");
  EXPECT_TRUE(store.sync_marker());
  EXPECT_EQ(marker(), "file");

  // Credentials only from the environment: the store's own backend again.
  fs::remove(dir() / "credentials.json");
  const fs::path key = home_ / "key.pem";
  write_file(key, kPem);
  ScopedEnv id("KALSHI_API_KEY_ID", kKeyId);
  ScopedEnv path("KALSHI_PRIVATE_KEY_PATH", key.string());
  status = store.status();
  EXPECT_EQ(status.backend, "keychain");
  EXPECT_EQ(status.source, "environment");
}

TEST_F(CredentialStoreTest, UnreadableKeychainFallsThroughToTheFile) {
  auto keychain = std::make_shared<StubKeychain>();
  keychain->fail_reads = true;
  write_credential_file(dir(), kKeyId, kPem);
  CredentialStore store = store_with(keychain);
  EXPECT_EQ(store.load().api_key_id, kKeyId);
  EXPECT_TRUE(log_.has("[creds] keychain read failed (stub: read refused)"));
  EXPECT_EQ(store.status().source, "file");
}

TEST_F(CredentialStoreTest, TheBackendVariableForcesTheStore) {
  const struct {
    const char* value;
    bool keychain_used;
  } cases[] = {{"file", false}, {" FILE ", false}, {"Keychain", true}, {"vault", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove_all(dir());
    ScopedEnv forced("QUORVANE_CREDENTIAL_BACKEND", std::string(c.value));
    auto keychain = std::make_shared<StubKeychain>();
    CredentialStore store = store_with(keychain);
    EXPECT_EQ(store.save(kKeyId, kPem), c.keychain_used ? "keychain" : "file");
    EXPECT_EQ(store.status().backend, c.keychain_used ? "keychain" : "file");
    if (!c.keychain_used) {
      EXPECT_EQ(keychain->calls(), 0);  // never touched
    }
  }
}

TEST_F(CredentialStoreTest, ClearRemovesEveryStoredCopyButNotTheEnvironment) {
  auto keychain = std::make_shared<StubKeychain>();
  CredentialStore store = store_with(keychain);
  store.save(kKeyId, kPem);
  write_credential_file(dir(), kKeyId, kPem);

  store.clear();
  EXPECT_TRUE(keychain->entries.empty());
  EXPECT_FALSE(fs::exists(dir() / "credentials.json"));
  EXPECT_FALSE(has_marker());
  EXPECT_TRUE(log_.has("[creds] cleared"));
  EXPECT_EQ(store.status().source, "none");

  // A failing keychain delete still lets the file and the marker go.
  store.save(kKeyId, kPem);
  keychain->answers = false;
  store.save(kKeyId, kPem);  // now in the file as well
  keychain->answers = true;
  keychain->fail_erases = true;
  store.clear();
  EXPECT_FALSE(fs::exists(dir() / "credentials.json"));

  ScopedEnv id("KALSHI_API_KEY_ID", kKeyId);
  keychain->entries.clear();
  store.clear();
  EXPECT_EQ(store.status().source, "environment");
}

TEST_F(CredentialStoreTest, TheEnvironmentFillsInWhenNothingIsStored) {
  write_file(home_ / "kalshi.pem", kPem + "\n");
  ScopedEnv id("KALSHI_API_KEY_ID", "  " + kKeyId + " ");
  ScopedEnv path("KALSHI_PRIVATE_KEY_PATH", " ~/kalshi.pem ");
  CredentialStore store;

  CredentialPair pair = store.load();
  EXPECT_EQ(pair.api_key_id, kKeyId);
  EXPECT_EQ(pair.private_key_pem, kPem + "\n");  // the file's bytes as they are
  MaskedStatus status = store.status();
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.source, "environment");
  EXPECT_EQ(status.backend, "file");

  // A path that cannot be read leaves the key id alone.
  ScopedEnv missing("KALSHI_PRIVATE_KEY_PATH", (home_ / "gone.pem").string());
  pair = store.load();
  EXPECT_EQ(pair.api_key_id, kKeyId);
  EXPECT_EQ(pair.private_key_pem, std::nullopt);
  EXPECT_TRUE(
      log_.contains("[creds] couldn't read key at " + (home_ / "gone.pem").string() + ": "));
  EXPECT_FALSE(store.status().configured);

  // A stored pair wins over the environment.
  store.save("stored-id-0001", kPem);
  EXPECT_EQ(store.load().api_key_id, "stored-id-0001");
}

TEST_F(CredentialStoreTest, APackagedBuildIgnoresTheEnvironmentUnlessAllowed) {
  packaged_build_test_hooks::set_packaged_build(true, home_.path());
  write_file(home_ / "kalshi.pem", kPem);
  ScopedEnv id("KALSHI_API_KEY_ID", kKeyId);
  ScopedEnv path("KALSHI_PRIVATE_KEY_PATH", (home_ / "kalshi.pem").string());
  CredentialStore store;

  EXPECT_FALSE(CredentialStore::env_fallback_allowed());
  const CredentialPair pair = store.load();
  EXPECT_EQ(pair.api_key_id, std::nullopt);
  EXPECT_EQ(pair.private_key_pem, std::nullopt);
  EXPECT_TRUE(log_.has(
      "[creds] IGNORING KALSHI_* environment variables in a packaged build — save credentials in "
      "the app to trade live"));
  MaskedStatus status = store.status();
  EXPECT_FALSE(status.configured);
  EXPECT_EQ(status.source, "environment_ignored");

  const struct {
    const char* value;
    const char* source;
  } allow_cases[] = {
      {" 1 ", "environment"}, {"true", "environment_ignored"}, {"", "environment_ignored"}};
  for (const auto& c : allow_cases) {
    ScopedEnv allow("QUORVANE_ALLOW_ENV_CREDENTIALS", std::string(c.value));
    EXPECT_EQ(store.status().source, c.source) << c.value;
  }
  {
    ScopedEnv allow("QUORVANE_ALLOW_ENV_CREDENTIALS", std::string("1"));
    EXPECT_EQ(store.load().api_key_id, kKeyId);
  }

  // Stored credentials serve a packaged build without a warning.
  store.save(kKeyId, kPem);
  log_.clear();
  EXPECT_EQ(store.load().api_key_id, kKeyId);
  EXPECT_FALSE(log_.contains("IGNORING"));
}

TEST_F(CredentialStoreTest, StatusFromTheMarkerReadsNoSecret) {
  auto keychain = std::make_shared<StubKeychain>();
  CredentialStore store = store_with(keychain);
  MaskedStatus status = store.status_from_marker();
  EXPECT_FALSE(status.configured);
  EXPECT_EQ(status.backend, "keychain");  // the store's backend
  EXPECT_EQ(status.source, "none");

  store.save(kKeyId, kPem);
  keychain->reads = 0;
  status = store.status_from_marker();
  EXPECT_EQ(keychain->reads, 0);
  EXPECT_EQ(status.to_json().dump(), nlohmann::ordered_json({{"configured", true},
                                                             {"api_key_id_masked", nullptr},
                                                             {"backend", "keychain"},
                                                             {"backend_label", kKeychainLabel},
                                                             {"source", "keychain"}})
                                         .dump());

  write_file(dir() / "configured", "file\n");
  status = store.status_from_marker();
  EXPECT_EQ(status.backend, "file");
  EXPECT_EQ(status.backend_label, kFileLabel);
  EXPECT_EQ(status.source, "file");
}

TEST_F(CredentialStoreTest, ABrokenFileCountsAsNothingStored) {
  const char* bodies[] = {"not json", "[1, 2]", R"({"api_key_id": "  ", "private_key_pem": "x"})",
                          R"({"api_key_id": 5, "private_key_pem": "x"})"};
  CredentialStore store;
  for (const char* body : bodies) {
    fs::create_directories(dir());
    write_file(dir() / "configured", "file");
    write_file(dir() / "credentials.json", body);
    EXPECT_FALSE(store.load().complete()) << body;
    EXPECT_FALSE(store.sync_marker()) << body;
    EXPECT_FALSE(has_marker()) << body;
  }
}

TEST_F(CredentialStoreTest, AMarkerThatCannotBeWrittenIsOneWarning) {
  CredentialStore store;
  store.save(kKeyId, kPem);
  fs::remove(dir() / "configured");
  fs::create_directory(dir() / "configured");  // in the way
  fs::create_directory(dir() / "configured" / "inside");
  EXPECT_TRUE(store.sync_marker());
  EXPECT_TRUE(log_.contains("[creds] couldn't update the marker file: "));
}

TEST_F(CredentialStoreTest, TheKalshiClientBuilderReadsTheStore) {
  const TestKeyPair& key = test_rsa_key();
  auto store = std::make_shared<CredentialStore>(std::make_shared<StubKeychain>(), dir());
  install_credential_store(store);
  {
    const auto client = load_kalshi_client("http://127.0.0.1:9/trade-api/v2");
    EXPECT_FALSE(client->has_credentials());
  }
  store->save(kKeyId, key.private_pem);
  {
    const auto client = load_kalshi_client("http://127.0.0.1:9/trade-api/v2");
    EXPECT_TRUE(client->has_credentials());
    EXPECT_EQ(client->api_key_id(), kKeyId);
  }
  // Only a key id in the environment: a client without credentials.
  store->clear();
  ScopedEnv id("KALSHI_API_KEY_ID", kKeyId);
  {
    const auto client = load_kalshi_client("http://127.0.0.1:9/trade-api/v2");
    EXPECT_FALSE(client->has_credentials());
    EXPECT_EQ(client->api_key_id(), kKeyId);
  }
  set_kalshi_credential_source(nullptr);
}

}  // namespace
}  // namespace quorvane::testing
