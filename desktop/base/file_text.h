// Reading and writing whole small files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace marrowind {

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Replaces the file's content; false on failure.
bool write_file_bytes(const std::filesystem::path& path, const std::string& bytes);

// Deletes the file; a failure (a missing file included) is ignored.
void remove_file_quietly(const std::filesystem::path& path);

// True when the file's status can be read (links followed).
bool path_exists(const std::filesystem::path& path);

}  // namespace marrowind
