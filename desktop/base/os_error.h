// The system's error text as the desktop shows it: the C library's message,
// then " (os error N)", e.g. "Permission denied (os error 13)".
#pragma once

#include <string>

namespace marrowind {

std::string os_error_text(int error_number);

}  // namespace marrowind
