// Writing a file that holds secrets: through a randomly named hidden
// temporary file in the same directory, created exclusively without following
// a link and 0600 before its first byte, then renamed atomically over the
// target, so a reader sees the old or the new content, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

// Replaces `target` with `text`; the temporary file is named
// "<temp_prefix><random>.tmp" (e.g. ".creds...tmp"). Throws std::runtime_error
// naming the file and the system's reason; the temporary file is then gone
// and the previous target left as it was.
void write_secret_file(const std::filesystem::path& target, std::string_view text,
                       const std::string& temp_prefix);

// `count` random characters of the URL-safe base64 alphabet.
std::string random_name_part(std::size_t count);

}  // namespace quorvane
