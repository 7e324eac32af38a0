/*
 * Whole-file helpers built on standard streams and stat. Reading gives nothing on any open or read
 * failure, and writing truncates first and judges success by the stream's state after close.
 */
#include "desktop/base/file_text.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace marrowind {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() marks a read error seen by the stream, as opposed to an ordinary end of file.
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::ios_base::failure&) {  // a read error (a folder by that name) throws here
    return std::nullopt;
  }
}

bool write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << bytes;
  out.close();
  // Checking after close also catches a failed flush of buffered bytes, which the write alone may
  // not report.
  return !out.fail();
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace marrowind
