// Checking an exchange key before it is stored, as the control interface
// answers it: the venue's check (engine/venue/exchange_key_check.h) with the
// sentences a user is shown.
#pragma once

#include <string>

namespace quorvane::control {

// Returns when the exchange accepts the key. Throws HttpError(400) with the
// sentence to show: the key cannot be loaded, the exchange refused it (401
// or 403), or any other failure ("Couldn't verify with the exchange: ...").
// `host`: the exchange's base address; empty means the client's default.
void verify_exchange_key(const std::string& api_key_id, const std::string& private_key_pem,
                         const std::string& host);

}  // namespace quorvane::control
