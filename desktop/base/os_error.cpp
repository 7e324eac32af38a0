#include "desktop/base/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace marrowind {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may not be in `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}

}  // namespace marrowind
