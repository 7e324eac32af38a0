/*
 * Joins std::generic_category's message for the number with the number itself in parentheses.
 */
#include "desktop/remote/os_error.h"

#include <system_error>

namespace marrowind {

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

}  // namespace marrowind
