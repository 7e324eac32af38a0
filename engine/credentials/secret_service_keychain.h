// The keychain on Linux: the freedesktop Secret Service through libsecret,
// which is loaded only once a session bus is there to use it with
// (secret_service_library.h); without it the keychain is unavailable. Entries
// live in the default collection with the attributes `service` ("Quorvane")
// and `username`. The probe never starts anything: no DBUS_SESSION_BUS_ADDRESS
// means no keychain, a service that is not running is not activated, and the
// default collection must exist and be unlocked. Nothing that can prompt is
// called on a locked store, and every call gives up after its time-out.
#pragma once

#include <memory>
#include <mutex>

#include "engine/credentials/keychain.h"

namespace quorvane {

inline constexpr double kKeychainTimeoutSeconds = 2.0;

class SecretServiceKeychain : public Keychain {
 public:
  explicit SecretServiceKeychain(double timeout_seconds = kKeychainTimeoutSeconds);

  bool available() override;
  std::optional<std::string> read(const std::string& user) override;
  void write(const std::string& user, const std::string& secret) override;
  void erase(const std::string& user) override;

 private:
  std::mutex mutex_;  // one call at a time
  double timeout_seconds_;
};

// The keychain of this platform: the Secret Service on Linux; elsewhere a
// store that is never available (those stores are not built here).
std::shared_ptr<Keychain> system_keychain();

}  // namespace quorvane
