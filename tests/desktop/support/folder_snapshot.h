// What a folder holds, to show that an operation changed nothing but what it
// should: every entry below it (links not followed) with its kind and, for a
// file, its mode bits and content. A large file (a program) stands by its
// SHA-256, so that a snapshot of an installed app is quick to take and a
// failure's message stays readable.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace marrowind::testing {

// relative path -> "file 0644 <content>", "file 0755 sha256:<hex>" (a file
// over 64 KiB), "link -> <target>" or "folder". Nothing when `root` is missing.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot snapshot_of(const std::filesystem::path& root);

}  // namespace marrowind::testing
