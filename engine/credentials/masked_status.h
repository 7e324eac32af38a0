// The masked credential status: the only view of a stored exchange key that
// leaves the credential store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/model/json.h"

namespace quorvane {

struct MaskedStatus {
  bool configured = false;                       // key id and key both present
  std::optional<std::string> api_key_id_masked;  // mask_key_id of the key id
  std::string backend;                           // "keychain" or "file"
  std::string backend_label;                     // backend_label_for(backend)
  std::string source;  // "keychain", "file", "environment", "environment_ignored" or "none"

  // {configured, api_key_id_masked, backend, backend_label, source}, in this order.
  Json to_json() const;
};

// The key id trimmed; 8 characters or fewer become one bullet (U+2022) each,
// longer ones their first 4 characters, six bullets and their last 4.
std::string mask_key_id(std::string_view key_id);

// "your OS keychain" ("Windows Credential Manager" on Windows) for
// "keychain", else "a protected file on this computer".
std::string backend_label_for(std::string_view backend);

}  // namespace quorvane
