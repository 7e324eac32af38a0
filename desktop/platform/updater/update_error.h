// The error of every update operation: its text is what the user is told.
#pragma once

#include <stdexcept>
#include <string>

namespace marrowind::update {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "No such file or directory (os error 2)": the system's text for an error number.
std::string os_error_text(int error_number);

// Throws UpdateError("{what}: {os_error_text(error_number)}").
[[noreturn]] void throw_os_error(const std::string& what, int error_number);

}  // namespace marrowind::update
