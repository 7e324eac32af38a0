// The exchange's key check: a client built from the key id and PEM text reads
// the account balance, signed.
#include <exception>
#include <optional>

#include "engine/base/text.h"
#include "engine/venue/exchange_key_check.h"
#include "engine/venue/kalshi/kalshi_client.h"

namespace quorvane {

KeyCheck check_exchange_key(const std::string& api_key_id, const std::string& private_key_pem,
                            const std::string& host) {
  KalshiClient client(api_key_id, private_key_pem,
                      host.empty() ? std::nullopt : std::optional<std::string>(host));
  if (!client.has_credentials()) return {KeyCheck::Outcome::kUnreadable, ""};
  try {
    client.get("/portfolio/balance", {}, true);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    if (contains(text, "401") || contains(text, "403")) return {KeyCheck::Outcome::kRejected, ""};
    return {KeyCheck::Outcome::kFailed, text};
  }
  return {KeyCheck::Outcome::kAccepted, ""};
}

}  // namespace quorvane
