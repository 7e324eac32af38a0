// An exchange key as the credential store hands it out: the key id and the
// PEM private key, either of which may be missing.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

struct CredentialPair {
  std::optional<std::string> api_key_id;
  std::optional<std::string> private_key_pem;  // PEM bytes
  bool complete() const { return api_key_id.has_value() && private_key_pem.has_value(); }
};

}  // namespace quorvane
