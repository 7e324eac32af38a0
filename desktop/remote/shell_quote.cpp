/*
 * Quotes one value as a single POSIX shell word by wrapping it in single quotes.
 */
#include "desktop/remote/shell_quote.h"

namespace marrowind {

std::string shell_quote(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      // Inside single quotes only the quote itself is special, so it alone needs this escape.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace marrowind
