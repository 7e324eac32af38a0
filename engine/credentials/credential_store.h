// The credential store: the user's exchange key (key id and PEM private key)
// in the operating system's keychain or in a protected file of the per-user
// directory, the `configured` marker that tells other programs a key exists
// without reading it, the masked status, and the fallback to the KALSHI_*
// environment variables. No key material is ever written to the log; the key
// id leaves the store only masked.
//
// The backend: QUORVANE_CREDENTIAL_BACKEND ("keychain" or "file", trimmed, any
// case) when set, else the file on macOS and the keychain everywhere else;
// the keychain is used only while it answers, asked afresh by every
// operation. A pair is reported (status, marker) under the backend that holds
// it, so a keychain write that fell back to the file reads "file".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/credentials/credential_pair.h"
#include "engine/credentials/keychain.h"
#include "engine/credentials/masked_status.h"

namespace quorvane {

// Bad input to save(); what() is the sentence to show the user.
class CredentialValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class CredentialStore {
 public:
  // `dir`: the per-user directory; empty means user_dir() at each call.
  explicit CredentialStore(std::shared_ptr<Keychain> keychain, std::filesystem::path dir = {});
  CredentialStore();  // the system keychain and user_dir()

  // Validates, stores (keychain, else file), updates the marker; returns the
  // backend that holds the pair, "keychain" or "file". Throws
  // CredentialValidationError for bad input, std::runtime_error (or
  // std::filesystem::filesystem_error) when the file cannot be written.
  std::string save(std::string_view api_key_id, std::string_view private_key_pem);
  // Keychain, then file, then the environment when allowed. Never throws.
  CredentialPair load();
  // Deletes the keychain entries and the file, updates the marker. Never
  // throws. Credentials from the environment stay.
  void clear();
  // Never throws.
  MaskedStatus status();
  // From the marker alone: never reads a keychain entry or the credential file.
  MaskedStatus status_from_marker();
  // Creates the marker (holding the backend of the pair) when both parts are
  // found, else deletes it. Returns whether both parts are found.
  bool sync_marker();
  // "keychain" when a keychain answers now, else "file".
  std::string backend_name();
  std::string backend_label();

  // QUORVANE_ALLOW_ENV_CREDENTIALS is "1", or this is not a packaged build.
  static bool env_fallback_allowed();

  std::filesystem::path dir() const;

 private:
  struct Lookup;
  bool keychain_available();
  Lookup lookup(bool keychain);
  // The backend named for a pair found at `origin`.
  static std::string backend_of(const std::string& origin, bool keychain);
  bool sync_marker(bool keychain);

  std::shared_ptr<Keychain> keychain_;
  std::filesystem::path dir_;
};

}  // namespace quorvane
