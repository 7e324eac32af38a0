#include "engine/control/exchange_key_check.h"

#include <exception>
#include <optional>

#include "engine/base/text.h"
#include "engine/control/request.h"
#include "engine/venue/kalshi/kalshi_client.h"

namespace quorvane::control {

void verify_exchange_key(const std::string& api_key_id, const std::string& private_key_pem,
                         const std::string& host) {
  KalshiClient client(api_key_id, private_key_pem,
                      host.empty() ? std::nullopt : std::optional<std::string>(host));
  if (!client.has_credentials()) {
    throw HttpError(400, "That private key couldn't be read. Check you pasted the whole file.");
  }
  try {
    client.get("/portfolio/balance", {}, true);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    const std::string reason =
        contains(text, "401") || contains(text, "403")
            ? "The exchange rejected these credentials. Check the key ID and that the key is "
              "active."
            : text;
    throw HttpError(400, "Couldn't verify with the exchange: " + reason);
  }
}

}  // namespace quorvane::control
