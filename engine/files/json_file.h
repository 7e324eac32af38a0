// The engine's own JSON files (state file, saved settings): bounded reading,
// writing that never puts a non-finite number on disk, and moving a file that
// cannot be read out of the way before it would be overwritten.
//
// A file is unreadable when it cannot be opened or read, is larger than
// kMaxJsonFileBytes, nests deeper than kMaxJsonDepth, is not JSON, or holds a
// number that is not finite (a literal beyond a double's range).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr std::uintmax_t kMaxJsonFileBytes = 16u * 1024u * 1024u;
inline constexpr int kMaxJsonDepth = 64;

// Why a file is unreadable.
class UnreadableJsonFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document that would put a non-finite number on disk.
class NonFiniteJsonValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and parses `path`. Objects come back with sorted keys (a std::map per
// object keeps parsing O(n log n) however many keys a file holds). Throws
// UnreadableJsonFile naming the reason.
nlohmann::json read_json_file(const std::filesystem::path& path);

// True when `text` opens more than `limit` arrays or objects inside each other
// (brackets inside strings do not count).
bool json_nesting_exceeds(std::string_view text, int limit);

// Where `doc` holds a number that is not finite ("balance",
// "open_positions[2].cost"), or nothing.
std::optional<std::string> non_finite_member(const nlohmann::ordered_json& doc);
std::optional<std::string> non_finite_member(const nlohmann::json& doc);

// The text of `doc` (indented by `indent`, invalid UTF-8 replaced). Throws
// NonFiniteJsonValue naming the member when a number is not finite.
std::string dump_finite_json(const nlohmann::ordered_json& doc, int indent);

// Renames `path` to "<name>.unreadable-<unix seconds>" (with "-2", "-3", ...
// after it when that name is taken) and returns the new path. Throws
// std::runtime_error when the rename fails.
std::filesystem::path move_unreadable_aside(const std::filesystem::path& path, long long now_unix);

}  // namespace quorvane
