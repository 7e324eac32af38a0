// Checking an exchange key before it is stored: one signed read of the
// account with it.
#pragma once

#include <string>

namespace quorvane {

struct KeyCheck {
  enum class Outcome {
    kAccepted,    // the exchange answered the read
    kUnreadable,  // the private key cannot be loaded
    kRejected,    // the exchange refused the key (401 or 403)
    kFailed,      // any other failure, told in `failure`
  };
  Outcome outcome = Outcome::kAccepted;
  std::string failure;
};

// Checks the key with the exchange (Kalshi's check, in kalshi/). `host`: the
// exchange's base address; empty means the client's default.
KeyCheck check_exchange_key(const std::string& api_key_id, const std::string& private_key_pem,
                            const std::string& host);

}  // namespace quorvane
