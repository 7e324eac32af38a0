// Whole-file replacement that readers never see half-written.
//
// write_file_atomic writes "<name>.tmp" beside the target, syncs it and renames
// it over the target. write_secret_file_atomic does the same through a randomly
// named hidden temporary file that is 0600 before any byte goes into it.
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
// ".<name>.XXXXXX" (random), created 0600, and the result stays 0600.
void write_secret_file_atomic(const std::filesystem::path& target, std::string_view text);

}  // namespace quorvane
