// Writing every byte to a file descriptor.
#pragma once

#include <string_view>

namespace quorvane::os {

// Writes all of `bytes`, again after a short write or an interrupted call: 0, or the errno
// of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace quorvane::os
