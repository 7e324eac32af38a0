// The error of every server operation: its text is the sentence the user is shown.
#pragma once

#include <stdexcept>

namespace marrowind {

struct RemoteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace marrowind
