/*
 * Reads, checks and writes the engine's JSON files. read_json_file applies a fixed series of
 * checks: read_bounded refuses oversized or unreadable files, json_nesting_exceeds refuses deep
 * nesting before parsing, the parser refuses text that is not JSON, and non_finite_member refuses
 * any number that is not finite. Each of these failures is thrown as UnreadableJsonFile through
 * unreadable. dump_finite_json runs the same non-finite check before writing, and
 * move_unreadable_aside renames a rejected file to a fresh name so it is not overwritten.
 */
#include "engine/files/json_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/os/whole_file.h"
#include "engine/model/json.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

[[noreturn]] void unreadable(const fs::path& path, const std::string& why) {
  throw UnreadableJsonFile(path.string() + ": " + why);
}

// The whole file, refusing one above the size limit before reading it.
std::string read_bounded(const fs::path& path) {
  // The size limit is checked before the bytes are read, so an oversized file is never loaded into
  // memory.
  os::WholeFile file = os::read_whole_file(path, kMaxJsonFileBytes);
  switch (file.failure) {
    case os::WholeFile::Failure::kNone:
      break;
    case os::WholeFile::Failure::kOpen:
      unreadable(path, std::string("cannot be opened (") + std::strerror(file.error) + ")");
    case os::WholeFile::Failure::kStat:
      unreadable(path, std::strerror(file.error));
    case os::WholeFile::Failure::kRead:
      unreadable(path, std::string("read error (") + std::strerror(file.error) + ")");
    case os::WholeFile::Failure::kTooLarge:
      // unreadable never returns, so none of these cases falls through to the next.
      unreadable(path, "is larger than 16 MB (" + std::to_string(file.size) + " bytes)");
  }
  return std::move(file.bytes);
}

template <class AnyJson>
bool holds_non_finite(const AnyJson& value) {
  // Only floats are checked; integers are always finite.
  if (value.is_number_float()) return !std::isfinite(value.template get<double>());
  if (value.is_object()) {
    for (const auto& member : value) {
      if (holds_non_finite(member)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (holds_non_finite(element)) return true;
    }
  }
  return false;
}

// The path of the first non-finite number; built only once one is known to be
// there (documents are checked at every write).
template <class AnyJson>
void find_non_finite(const AnyJson& value, const std::string& where,
                     std::optional<std::string>& out) {
  // The cheap holds_non_finite check runs first, so path strings are built only along the branch
  // that holds the number.
  if (out || !holds_non_finite(value)) return;
  if (value.is_number_float()) {
    // A root that is itself a float is named "the document"; a float inside one is named by the
    // path built so far.
    out = where.empty() ? "the document" : where;
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Object keys join with dots and array indexes with brackets:
      // {"open_positions":[{},{},{"cost":inf}]} gives "open_positions[2].cost".
      find_non_finite(member, where.empty() ? key : where + "." + key, out);
      if (out) return;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && !out; ++i) {
      find_non_finite(value[i], where + "[" + std::to_string(i) + "]", out);
    }
  }
}

}  // namespace

bool json_nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    // Inside a string, only an unescaped quote ends it; brackets and escaped quotes there do not
    // change the depth.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first opening past the limit: "[[1]]" with a limit of 1 reaches depth 2 and
      // returns true.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

nlohmann::json read_json_file(const fs::path& path) {
  const std::string text = read_bounded(path);
  // Deep nesting is refused on the raw text, before the parser is run.
  if (json_nesting_exceeds(text, kMaxJsonDepth)) {
    unreadable(path, "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    unreadable(path, std::string("is not JSON (") + e.what() + ")");
  }
  // A literal too large for a double parses to a non-finite value, so it is caught here after
  // parsing.
  if (const auto where = non_finite_member(doc)) {
    unreadable(path, "holds a number that is not finite at " + *where);
  }
  return doc;
}

std::optional<std::string> non_finite_member(const Json& doc) {
  std::optional<std::string> where;
  find_non_finite(doc, "", where);
  return where;
}

std::optional<std::string> non_finite_member(const nlohmann::json& doc) {
  std::optional<std::string> where;
  find_non_finite(doc, "", where);
  return where;
}

std::string dump_finite_json(const Json& doc, int indent) {
  // The check runs first because the library's dump would write a non-finite number as null rather
  // than fail.
  if (const auto where = non_finite_member(doc)) {
    throw NonFiniteJsonValue(*where + " is not a finite number");
  }
  // error_handler_t::replace substitutes invalid UTF-8 instead of throwing.
  return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
}

fs::path move_unreadable_aside(const fs::path& path, long long now_unix) {
  const std::string base = path.string() + ".unreadable-" + std::to_string(now_unix);
  for (int n = 1; n <= 100; ++n) {
    // The first try uses the plain name; later tries add a suffix, e.g.
    // "state.json.unreadable-1000", then "state.json.unreadable-1000-2".
    const fs::path target = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting an earlier copy that was moved
    // aside.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {  // a file system without no-replace renames
      std::error_code ec;
      // Without no-replace support, an existing target is skipped before the plain rename is
      // tried.
      if (fs::exists(target, ec)) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
    }
    throw std::runtime_error("could not move " + path.string() + " aside to " + target.string() +
                             ": " + std::strerror(errno));
  }
  // Reached only after all 100 names were taken.
  throw std::runtime_error("could not move " + path.string() + " aside: every name " + base +
                           "-N is taken");
}

}  // namespace quorvane
