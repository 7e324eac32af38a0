// The error of every update operation: its text is what the user is told.
#pragma once

#include <stdexcept>
#include <string>

#include "desktop/base/os_error.h"

namespace marrowind::update {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UpdateError("{what}: {os_error_text(error_number)}").
[[noreturn]] void throw_os_error(const std::string& what, int error_number);

}  // namespace marrowind::update
