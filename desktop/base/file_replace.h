// Replacing a small file so that a reader sees either the old content or the
// new one, never a part: the bytes go to a temporary file beside it, which is
// flushed to disk and then renamed over the file. A failed write leaves the
// old file as it was. The two steps can be apart, so that a caller learns
// that the bytes fit before it changes anything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

// The new bytes of a file, written to its path + ".tmp" (created 0666 before
// the umask, a symbolic link there is not followed) and flushed, until
// commit() renames them over the file. The temporary file is removed when
// the write or the rename fails, and when the object goes uncommitted.
class StagedReplacement {
 public:
  StagedReplacement(std::filesystem::path path, std::string_view bytes);
  ~StagedReplacement();
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;

  // Nothing when the bytes are written; else the system's error text ("No
  // space left on device (os error 28)").
  const std::optional<std::string>& write_error() const { return write_error_; }

  // Renames the written bytes over the file: nothing on success, else the
  // system's error text (also when the write had failed).
  std::optional<std::string> commit();

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  std::optional<std::string> write_error_;
  bool pending_ = false;  // the temporary file is written and not renamed yet
};

// Both steps at once: nothing on success, else the system's error text.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marrowind
