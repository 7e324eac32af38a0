/*
 * Builds an update error's text from an error number (the system's generic message, then the
 * number in parentheses) and throws it as UpdateError.
 */
#include "desktop/platform/updater/update_error.h"

#include <system_error>

namespace marrowind::update {

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

void throw_os_error(const std::string& what, int error_number) {
  throw UpdateError(what + ": " + os_error_text(error_number));
}

}  // namespace marrowind::update
