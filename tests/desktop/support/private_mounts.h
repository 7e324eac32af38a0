// Mounts that only this test (its thread) and the programs it starts see: the
// calling thread moves into a private mount namespace (so it needs root), and
// every mount made here is gone when the object goes. The machine's mounts
// are never touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace marrowind::testing {

class PrivateMounts {
 public:
  // Why private mounts can't be made here ("" when they can): tests skip with it.
  static std::string unavailable_reason();

  PrivateMounts();   // throws std::runtime_error
  ~PrivateMounts();  // unmounts, newest first
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // An empty tmpfs of `bytes` over the folder `at`.
  void mount_tmpfs(const std::filesystem::path& at, std::size_t bytes);
  // `folder` bound over itself, read-only.
  void make_read_only(const std::filesystem::path& folder);

 private:
  std::vector<std::filesystem::path> mounted_;
};

// Writes a filler file in `folder` until its file system has no space left.
void fill_file_system(const std::filesystem::path& folder);

}  // namespace marrowind::testing
