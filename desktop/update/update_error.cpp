/*
 * Builds the message the user sees from the caller's description and the system's text for an
 * errno value.
 */
#include "desktop/update/update_error.h"

#include "desktop/base/os_error.h"

namespace marrowind::update {

void throw_os_error(const std::string& what, int error_number) {
  throw UpdateError(what + ": " + os_error_text(error_number));
}

}  // namespace marrowind::update
