// What a folder holds, to show that an operation changed nothing but what it should:
// every entry below it (links not followed) with its kind and, for files, the content
// and mode bits; and archives made with the system's tar from a staged folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/base/os/child_run.h"
#include "tests/support/temp_dir.h"

namespace marrowind::testing {

// relative path -> "file 0644 <content>", "link -> <target>" or "folder".
using FolderSnapshot = std::map<std::string, std::string>;

inline FolderSnapshot snapshot_of(const std::filesystem::path& root) {
  FolderSnapshot snapshot;
  if (!std::filesystem::exists(root)) return snapshot;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    struct stat status {};
    ::lstat(it->path().c_str(), &status);
    if (S_ISLNK(status.st_mode)) {
      snapshot[relative] = "link -> " + std::filesystem::read_symlink(it->path()).string();
    } else if (S_ISDIR(status.st_mode)) {
      snapshot[relative] = "folder";
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
      snapshot[relative] =
          std::string("file ") + mode + " " + quorvane::testing::read_file(it->path());
    }
  }
  return snapshot;
}

// Runs the system's tar with `args` (no shell); fails the test when it fails.
inline void run_tar(const std::vector<std::string>& args) {
  quorvane::os::ChildRun run;
  run.argv = {"tar"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  const quorvane::os::ChildResult result = quorvane::os::run_child(run);
  ASSERT_TRUE(result.succeeded()) << result.err;
}

}  // namespace marrowind::testing
