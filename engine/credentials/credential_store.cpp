#include "engine/credentials/credential_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/base/log.h"
#include "engine/base/packaged_build.h"
#include "engine/base/text.h"
#include "engine/credentials/credential_file.h"
#include "engine/credentials/secret_service_keychain.h"
#include "engine/credentials/user_dir.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

constexpr const char* kOriginKeychain = "keychain";
constexpr const char* kOriginFile = "file";
constexpr const char* kOriginEnvironment = "environment";
constexpr const char* kOriginNone = "none";

std::string env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  return value ? trim(value) : std::string();
}

// "keychain" or "file".
std::string backend_preference() {
  const std::string forced = to_lower(env_trimmed("QUORVANE_CREDENTIAL_BACKEND"));
  if (forced == "keychain" || forced == "file") return forced;
#ifdef __APPLE__
  return "file";
#else
  return "keychain";
#endif
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

fs::path expand_home(const std::string& path) {
  if (path == "~" || starts_with(path, "~/")) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return fs::path(home) / path.substr(path == "~" ? 1 : 2);
  }
  return path;
}

bool read_bytes(const fs::path& file, std::string& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  out = text.str();
  return true;
}

std::string not_a_key_message() {
  return "That doesn't look like a private key file. Paste the whole contents of the .pem / .key "
         "file Kalshi gave you, including the -----BEGIN PRIVATE KEY----- line.";
}

}  // namespace

struct CredentialStore::Lookup {
  CredentialPair pair;
  std::string origin = kOriginNone;  // where the pair (or the part found) came from
  bool keychain_has_key_id = false;
  bool file_has_key_id = false;
};

CredentialStore::CredentialStore(std::shared_ptr<Keychain> keychain, fs::path dir)
    : keychain_(std::move(keychain)), dir_(std::move(dir)) {}

CredentialStore::CredentialStore() : CredentialStore(system_keychain()) {}

fs::path CredentialStore::dir() const { return dir_.empty() ? user_dir() : dir_; }

bool CredentialStore::env_fallback_allowed() {
  return env_trimmed("QUORVANE_ALLOW_ENV_CREDENTIALS") == "1" || !is_packaged_build();
}

bool CredentialStore::keychain_available() {
  if (backend_preference() == "file" || !keychain_) return false;
  return keychain_->available();
}

std::string CredentialStore::backend_name() { return keychain_available() ? "keychain" : "file"; }

std::string CredentialStore::backend_label() { return backend_label_for(backend_name()); }

std::string CredentialStore::backend_of(const std::string& origin, bool keychain) {
  if (origin == kOriginKeychain || origin == kOriginFile) return origin;
  return keychain ? "keychain" : "file";
}

CredentialStore::Lookup CredentialStore::lookup(bool keychain) {
  Lookup found;
  if (keychain) {
    try {
      const std::optional<std::string> id = keychain_->read(kKeychainKeyIdUser);
      const std::string key_id = id ? trim(*id) : std::string();
      found.keychain_has_key_id = !key_id.empty();
      const std::optional<std::string> pem = keychain_->read(kKeychainPemUser);
      if (!key_id.empty() && pem && !pem->empty()) {
        found.pair = {key_id, *pem};
        found.origin = kOriginKeychain;
        return found;
      }
    } catch (const std::exception& e) {
      log_credentials().warn("[creds] keychain read failed ({})", e.what());
    }
  }

  const CredentialPair file = read_credential_file(dir());
  found.file_has_key_id = file.api_key_id.has_value();
  if (file.complete()) {
    found.pair = file;
    found.origin = kOriginFile;
    return found;
  }

  const std::string env_key_id = env_trimmed("KALSHI_API_KEY_ID");
  if (!env_fallback_allowed()) {
    if (!env_key_id.empty()) {
      log_credentials().warn(
          "[creds] IGNORING KALSHI_* environment variables in a packaged build — save "
          "credentials in the app to trade live");
    }
    return found;
  }
  found.pair.api_key_id = non_empty(env_key_id);
  if (const std::string path = env_trimmed("KALSHI_PRIVATE_KEY_PATH"); !path.empty()) {
    std::string bytes, error;
    if (read_bytes(expand_home(path), bytes, error)) {
      found.pair.private_key_pem = std::move(bytes);
    } else {
      log_credentials().warn("[creds] couldn't read key at {}: {}", path, error);
    }
  }
  if (found.pair.api_key_id || found.pair.private_key_pem) found.origin = kOriginEnvironment;
  return found;
}

CredentialPair CredentialStore::load() { return lookup(keychain_available()).pair; }

std::string CredentialStore::save(std::string_view api_key_id, std::string_view private_key_pem) {
  const std::string key_id = trim(api_key_id);
  const std::string pem = trim(private_key_pem);
  if (key_id.empty()) throw CredentialValidationError("API key ID is required.");
  if (!contains(pem, "PRIVATE KEY")) throw CredentialValidationError(not_a_key_message());

  const bool keychain = keychain_available();
  if (keychain) {
    try {
      keychain_->write(kKeychainKeyIdUser, key_id);
      keychain_->write(kKeychainPemUser, pem);
      remove_credential_file(dir());
      log_credentials().info("[creds] saved to OS keychain");
      sync_marker(true);
      return "keychain";
    } catch (const std::exception& e) {
      log_credentials().warn("[creds] keychain write failed ({}) — falling back to file", e.what());
      // A half-written or older pair would win over the file at the next load.
      for (const char* user : {kKeychainKeyIdUser, kKeychainPemUser}) {
        try {
          keychain_->erase(user);
        } catch (const std::exception&) {
          // Best effort: the file below is written either way.
        }
      }
    }
  }

  write_credential_file(dir(), key_id, pem);
  log_credentials().info("[creds] saved to protected file");
  sync_marker(keychain);
  return "file";
}

void CredentialStore::clear() {
  const bool keychain = keychain_available();
  if (keychain) {
    for (const char* user : {kKeychainKeyIdUser, kKeychainPemUser}) {
      try {
        keychain_->erase(user);
      } catch (const std::exception&) {
        // Each entry is removed on its own; a failure leaves the other to go.
      }
    }
  }
  remove_credential_file(dir());
  sync_marker(keychain);
  log_credentials().info("[creds] cleared");
}

bool CredentialStore::sync_marker() { return sync_marker(keychain_available()); }

bool CredentialStore::sync_marker(bool keychain) {
  const Lookup found = lookup(keychain);
  const bool complete = found.pair.complete();
  try {
    if (complete) {
      write_marker(dir(), backend_of(found.origin, keychain));
    } else {
      remove_marker(dir());
    }
  } catch (const std::exception& e) {
    log_credentials().warn("[creds] couldn't update the marker file: {}", e.what());
  }
  return complete;
}

MaskedStatus CredentialStore::status() {
  const bool keychain = keychain_available();
  const Lookup found = lookup(keychain);
  MaskedStatus s;
  s.configured = found.pair.complete();
  if (found.pair.api_key_id) s.api_key_id_masked = mask_key_id(*found.pair.api_key_id);
  s.backend = backend_of(found.origin, keychain);
  s.backend_label = backend_label_for(s.backend);
  if (keychain && found.keychain_has_key_id) {
    s.source = "keychain";
  } else if (found.file_has_key_id) {
    s.source = "file";
  } else if (!env_trimmed("KALSHI_API_KEY_ID").empty()) {
    s.source = env_fallback_allowed() ? "environment" : "environment_ignored";
  } else {
    s.source = "none";
  }
  return s;
}

MaskedStatus CredentialStore::status_from_marker() {
  const std::optional<std::string> marker = read_marker(dir());
  MaskedStatus s;
  s.configured = marker.has_value();
  s.backend = marker ? *marker : backend_name();
  s.backend_label = backend_label_for(s.backend);
  s.source = marker ? *marker : "none";
  return s;
}

}  // namespace quorvane
