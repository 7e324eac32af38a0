// The credential store on a real Secret Service: gnome-keyring on a private
// session bus (dbus-run-session), checked from outside with secret-tool.
//
// Each test runs twice: first here, where it starts a session of its own and
// runs itself again inside it (keyring_session.h), then inside that session,
// where it does the checks. A developer's own keyring is never touched, and
// without the tools the tests are skipped with a message.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/packaged_build.h"
#include "engine/credentials/credential_store.h"
#include "engine/credentials/secret_service_keychain.h"
#include "engine/credentials/secret_service_library.h"
#include "tests/engine/credentials/credentials_test_support.h"
#include "tests/engine/credentials/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kKeyId = "f00dfeed-1234-5678-9abc-def012345678";
const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIGz1oKqYJ3Xn\n-----END PRIVATE KEY-----";

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (session_kind().empty()) {
      const std::string missing = missing_tools();
      if (!missing.empty()) GTEST_SKIP() << "keychain tests need " << missing << " (not found)";
      return;
    }
    packaged_build_test_hooks::set_packaged_build(false);
    ::unsetenv("QUORVANE_CREDENTIAL_BACKEND");
    ::unsetenv("KALSHI_API_KEY_ID");
    ::unsetenv("KALSHI_PRIVATE_KEY_PATH");
  }
  fs::path dir() const { return fs::path(std::getenv("HOME")) / ".quorvane"; }
  std::string marker() const { return read_file(dir() / "configured"); }

  LogCapture log_{log_credentials()};
};

TEST_F(SecretServiceTest, AnUnlockedKeyringHoldsTheTwoEntries) {
  if (delegated_to_session("unlocked")) return;
  CredentialStore store;
  ASSERT_EQ(store.backend_name(), "keychain") << log_.dump();
  fs::create_directories(dir());
  write_file(dir() / "credentials.json", R"({"api_key_id": "old", "private_key_pem": "x"})");

  EXPECT_EQ(store.save(kKeyId, kPem + "\n"), "keychain");
  EXPECT_EQ(lookup_entry("api_key_id"), kKeyId);
  EXPECT_EQ(lookup_entry("private_key_pem"), kPem);  // trimmed
  EXPECT_FALSE(fs::exists(dir() / "credentials.json"));
  EXPECT_EQ(marker(), "keychain");
  EXPECT_TRUE(log_.has("[creds] saved to OS keychain"));

  const MaskedStatus status = store.status();
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.api_key_id_masked, mask_key_id(kKeyId));
  EXPECT_EQ(status.backend, "keychain");
  EXPECT_EQ(status.backend_label, "your OS keychain");
  EXPECT_EQ(status.source, "keychain");
  const CredentialPair pair = store.load();
  EXPECT_EQ(pair.api_key_id, kKeyId);
  EXPECT_EQ(pair.private_key_pem, kPem);

  // A second save replaces the entries instead of adding to them.
  EXPECT_EQ(store.save("second-key-id-0002", kPem), "keychain");
  EXPECT_EQ(lookup_entry("api_key_id"), "second-key-id-0002");
  EXPECT_EQ(store.load().api_key_id, "second-key-id-0002");

  store.clear();
  EXPECT_EQ(lookup_entry("api_key_id"), std::nullopt);
  EXPECT_EQ(lookup_entry("private_key_pem"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir() / "configured"));
  EXPECT_FALSE(store.load().api_key_id.has_value());
}

TEST_F(SecretServiceTest, EntriesWrittenByOtherToolsAreRead) {
  if (delegated_to_session("unlocked")) return;
  ASSERT_TRUE(store_entry("api_key_id", " " + kKeyId + "\n"));
  ASSERT_TRUE(store_entry("private_key_pem", kPem));
  CredentialStore store;
  const CredentialPair pair = store.load();
  EXPECT_EQ(pair.api_key_id, kKeyId);
  EXPECT_EQ(pair.private_key_pem, kPem);
  EXPECT_TRUE(store.sync_marker());
  EXPECT_EQ(marker(), "keychain");
}

TEST_F(SecretServiceTest, TheFileVariableKeepsTheKeyringUntouched) {
  if (delegated_to_session("unlocked")) return;
  ::setenv("QUORVANE_CREDENTIAL_BACKEND", "file", 1);
  CredentialStore store;
  EXPECT_EQ(store.save(kKeyId, kPem), "file");
  EXPECT_EQ(lookup_entry("api_key_id"), std::nullopt);
  EXPECT_EQ(file_mode(dir() / "credentials.json"), 0600u);
  EXPECT_EQ(store.status().backend_label, "a protected file on this computer");
}

// An unlocked keyring, but the Secret Service library cannot be loaded (not
// installed): the keychain is not available and the store keeps to its file.
TEST_F(SecretServiceTest, WithoutItsLibraryTheKeyringIsNotUsed) {
  if (delegated_to_session("unlocked")) return;
  secret_service_test_hooks::load_library_from("libquorvane-no-such-library.so.0");
  SecretServiceKeychain keychain;
  EXPECT_FALSE(keychain.available());
  try {
    keychain.read("api_key_id");
    ADD_FAILURE() << "no error";
  } catch (const KeychainError& e) {
    EXPECT_NE(std::string(e.what()).find("the Secret Service library cannot be loaded: "
                                         "libquorvane-no-such-library.so.0"),
              std::string::npos)
        << e.what();
  }
  CredentialStore store;
  EXPECT_EQ(store.backend_name(), "file");
  EXPECT_EQ(store.save(kKeyId, kPem), "file");
  EXPECT_EQ(store.load().api_key_id, kKeyId);
  EXPECT_EQ(lookup_entry("api_key_id"), std::nullopt);

  secret_service_test_hooks::load_library_from("");
  EXPECT_TRUE(keychain.available());
}

TEST_F(SecretServiceTest, ABusWithoutASecretServiceMeansTheFile) {
  if (delegated_to_session("bus-only")) return;
  CredentialStore store;
  EXPECT_EQ(store.backend_name(), "file");
  EXPECT_EQ(store.save(kKeyId, kPem), "file");
  EXPECT_EQ(marker(), "file");
  const MaskedStatus status = store.status();
  EXPECT_EQ(status.backend, "file");
  EXPECT_EQ(status.source, "file");
  // The probe asked; it did not start a keyring daemon by activation.
  EXPECT_FALSE(secret_service_running());
}

TEST_F(SecretServiceTest, ALockedKeyringIsNotUsedAndNotUnlocked) {
  if (delegated_to_session("locked")) return;
  const fs::path keyring = fs::path(std::getenv("XDG_DATA_HOME")) / "keyrings" / "login.keyring";
  ASSERT_TRUE(fs::exists(keyring));
  const std::string before = read_file(keyring);
  CredentialStore store;
  EXPECT_EQ(store.backend_name(), "file");
  EXPECT_EQ(store.save(kKeyId, kPem), "file");
  EXPECT_EQ(store.status().backend, "file");
  EXPECT_EQ(read_file(keyring), before);  // nothing was added to it
}

// A Secret Service that takes its name and then never answers: every call
// gives up after its time-out and the store uses the file.
TEST_F(SecretServiceTest, AServiceThatNeverAnswersIsGivenUpOn) {
  if (delegated_to_session("bus-only")) return;
  GError* error = nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(silent, nullptr) << (error ? error->message : "");
  // Every method call that reaches this connection is swallowed.
  g_dbus_connection_add_filter(
      silent,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(owned, nullptr) << (error ? error->message : "");
  g_variant_unref(owned);
  ASSERT_TRUE(secret_service_running());

  SecretServiceKeychain keychain(0.5);
  EXPECT_FALSE(keychain.available());
  EXPECT_THROW(keychain.read("api_key_id"), KeychainError);
  try {
    keychain.write("api_key_id", kKeyId);
    ADD_FAILURE() << "no error";
  } catch (const KeychainError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open the Secret Service: no answer within 0.5 s");
  }
  CredentialStore store;  // the real time-out
  EXPECT_EQ(store.save(kKeyId, kPem), "file");
  g_object_unref(silent);
}

}  // namespace
}  // namespace quorvane::testing
