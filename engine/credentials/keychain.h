// The operating system's credential store as the credential store sees it:
// entries of the service "Quorvane" found by user name. The Secret Service
// implements it on Linux; tests give stand-ins.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace quorvane {

inline constexpr const char* kKeychainService = "Quorvane";
inline constexpr const char* kKeychainKeyIdUser = "api_key_id";
inline constexpr const char* kKeychainPemUser = "private_key_pem";

// A keychain call that failed; what() says why (never the secret).
class KeychainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Whether a working store answers now. Never prompts, never throws.
  virtual bool available() = 0;
  // The secret of `user`, or nothing when there is no such entry.
  virtual std::optional<std::string> read(const std::string& user) = 0;
  // Creates or replaces the entry of `user`.
  virtual void write(const std::string& user, const std::string& secret) = 0;
  // Deletes the entry of `user`; a missing entry is no error.
  virtual void erase(const std::string& user) = 0;
};

}  // namespace quorvane
