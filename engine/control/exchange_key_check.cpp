/*
 * Turns the venue's key check into either a plain return or an HttpError 400 carrying the sentence
 * the user sees, one sentence per outcome.
 */
#include "engine/control/exchange_key_check.h"

#include "engine/control/request.h"
#include "engine/venue/exchange_key_check.h"

namespace quorvane::control {

void verify_exchange_key(const std::string& api_key_id, const std::string& private_key_pem,
                         const std::string& host) {
  const KeyCheck check = check_exchange_key(api_key_id, private_key_pem, host);
  switch (check.outcome) {
    case KeyCheck::Outcome::kAccepted:
      return;
    case KeyCheck::Outcome::kUnreadable:
      throw HttpError(400, "That private key couldn't be read. Check you pasted the whole file.");
    case KeyCheck::Outcome::kRejected:
      throw HttpError(400,
                      "Couldn't verify with the exchange: The exchange rejected these credentials. "
                      "Check the key ID and that the key is active.");
    case KeyCheck::Outcome::kFailed:
      // A failure breaks out to the throw below, which appends the venue's own reason; an outcome
      // outside the listed cases ends there too.
      break;
  }
  throw HttpError(400, "Couldn't verify with the exchange: " + check.failure);
}

}  // namespace quorvane::control
