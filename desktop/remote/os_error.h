// The system's text for an error number, as users of this app see it everywhere:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace marrowind {

std::string os_error_text(int error_number);

}  // namespace marrowind
