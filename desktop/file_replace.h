// Replacing a small file so that a reader sees either the old content or the
// new one, never a part: the bytes go to a temporary file beside it, which is
// flushed to disk and then renamed over the file. A failed write leaves the
// old file as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

// Writes `bytes` to `path` + ".tmp" (created 0666 before the umask, a
// symbolic link there is not followed) and renames it over `path`. Nothing on
// success; else the system's error text ("No space left on device (os error
// 28)"), and the temporary file is gone.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marrowind
