// Whole-file replacement that readers never see half-written.
//
// write_file_atomic writes "<name>.tmp" beside the target, syncs it and renames
// it over the target. write_secret_file_atomic does the same through a randomly
// named temporary file that is 0600 before any byte goes into it.
// Writers of one target path within this process are serialised, so two
// threads replacing the same file never publish a mix of both texts.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane {

// Replaces `target` with `text`. Throws std::runtime_error naming the file and
// the system's reason; the previous file is then left as it was.
void write_file_atomic(const std::filesystem::path& target, std::string_view text);

// As write_file_atomic, for files holding secrets: the temporary file is
// created exclusively (never through a link) and 0600 before its first byte,
// and the result stays 0600. It is ".<name>.XXXXXX" (random), or
// "<temp_prefix>XXXXXX.tmp" when a prefix is given (e.g. ".creds").
void write_secret_file_atomic(const std::filesystem::path& target, std::string_view text,
                              std::string_view temp_prefix = {});

}  // namespace quorvane
