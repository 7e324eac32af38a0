/*
 * Tests the engine's JSON file helpers. A bracket-depth check ignores brackets inside strings, and
 * a finder names the first NaN or infinite number by its member path. A reader refuses empty,
 * malformed, overflowing, overdeep, oversized or missing files with UnreadableJsonFile, and a
 * mover renames an unreadable file aside without replacing earlier copies. The bounded whole-file
 * read beneath them is checked as well: its result reports a failure kind, the bytes and the size
 * found.
 */
#include "engine/files/json_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "engine/base/os/whole_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace quorvane {
namespace {

TEST(JsonFile, NestingDepthCountsBracketsOutsideStrings) {
  EXPECT_FALSE(json_nesting_exceeds("{}", 1));
  EXPECT_TRUE(json_nesting_exceeds("{\"a\": []}", 1));
  EXPECT_FALSE(json_nesting_exceeds("{\"a\": []}", 2));
  // The raw string holds escaped quotes and a trailing escaped backslash, so the scan must follow
  // escapes to know where each string ends; none of these brackets count.
  EXPECT_FALSE(json_nesting_exceeds(R"({"a": "[[[[[[[[", "b": "\"[[[[\\"})", 1));
  // Three sibling arrays of depth 2 stay within a limit of 2, because only the deepest open
  // bracket matters, not the total.
  EXPECT_FALSE(json_nesting_exceeds("[[]] [[]] [[]]", 2));  // depth, not a count
  // 65 opening brackets exceed 64, while 64 balanced pairs reach exactly 64 and pass, so the limit
  // itself is allowed.
  EXPECT_TRUE(json_nesting_exceeds(std::string(65, '['), 64));
  EXPECT_FALSE(json_nesting_exceeds(std::string(64, '[') + std::string(64, ']'), 64));
}

TEST(JsonFile, NonFiniteMembersAreNamedByTheirPath) {
  using Json = nlohmann::ordered_json;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The string "NaN" is text, not a number, so nothing is reported.
  EXPECT_FALSE(non_finite_member(Json{{"a", 1.5}, {"b", {1, 2}}, {"c", "NaN"}}));
  EXPECT_EQ(non_finite_member(Json{{"a", 1.5}, {"b", nan}}), "b");
  // Paths join object keys with dots and array positions in brackets: member rows, element 1,
  // member cost.
  EXPECT_EQ(non_finite_member(Json{{"rows", Json::array({Json{{"x", 1}}, Json{{"cost", -inf}}})}}),
            "rows[1].cost");
  // A non-finite top-level value has no member path, so it is named as the whole document.
  EXPECT_EQ(non_finite_member(Json(inf)), "the document");
  EXPECT_THROW(dump_finite_json(Json{{"b", nan}}, 2), NonFiniteJsonValue);
  // Indent -1 gives the compact one-line form with no spaces.
  EXPECT_EQ(dump_finite_json(Json{{"b", 0.25}}, -1), R"({"b":0.25})");
}

TEST(JsonFile, ReadRefusesWhatCannotBeAnEngineFile) {
  TempDir dir;
  const fs::path path = dir / "f.json";
  const struct {
    std::string content;
    std::string why;
  } cases[] = {
      {"", "is not JSON"},
      {"{\"a\": 1", "is not JSON"},
      {"{\"a\": 1} trailing", "is not JSON"},
      {"{\"a\": NaN}", "is not JSON"},
      {"{\"a\": 1e999}", "is not JSON"},
      {std::string(65, '[') + std::string(65, ']'), "nests deeper than 64 levels"},
      {std::string(kMaxJsonFileBytes + 1, ' '), "is larger than 16 MB (16777217 bytes)"},
  };
  // Each case must fail with a message starting with the path, a colon and the reason; rfind at 0
  // checks that prefix. The size case writes kMaxJsonFileBytes + 1 bytes, reported as 16777217,
  // which is 16 MB of 16777216 bytes plus one.
  for (const auto& c : cases) {
    write_file(path, c.content);
    try {
      read_json_file(path);
      ADD_FAILURE() << "read: " << c.content.substr(0, 40);
    } catch (const UnreadableJsonFile& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path.string() + ": " + c.why, 0), 0u) << what;
    }
  }
  // A file that does not exist is refused the same way.
  fs::remove(path);
  EXPECT_THROW(read_json_file(path), UnreadableJsonFile);

  write_file(path, R"({"b": [1, 2.5, "x"], "a": {"n": null}})");
  const nlohmann::json doc = read_json_file(path);
  EXPECT_EQ(doc["b"][1], 2.5);
  EXPECT_TRUE(doc["a"]["n"].is_null());
}

TEST(JsonFile, MovingAsideKeepsEveryEarlierCopy) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  for (int i = 1; i <= 3; ++i) {
    write_file(path, "copy " + std::to_string(i));
    // The same timestamp every round forces name clashes: the first copy takes the bare suffix and
    // later ones append -2 and -3, so no earlier copy is replaced.
    const fs::path aside = move_unreadable_aside(path, 1772388245);
    const std::string expected =
        path.string() + ".unreadable-1772388245" + (i == 1 ? "" : "-" + std::to_string(i));
    EXPECT_EQ(aside.string(), expected);
    EXPECT_EQ(read_file(aside), "copy " + std::to_string(i));
    EXPECT_FALSE(fs::exists(path));
  }
  // Moving a file that does not exist throws instead of returning a path.
  EXPECT_THROW(move_unreadable_aside(dir / "missing.json", 1), std::runtime_error);
}

// The bounded whole-file read behind the engine's files: a file whose size
// the system does not know (st_size 0) is still read whole, and the limit
// holds for it too.
TEST(WholeFileRead, ReadsWholeFilesAndRefusesWhatItCannotOrMustNot) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  using Failure = os::WholeFile::Failure;
  const struct {
    const char* what;
    fs::path path;
    std::size_t limit;
    Failure failure;
    std::string bytes;
  } cases[] = {
      {"a file within the limit", dir / "ten", 10, Failure::kNone, "0123456789"},
      {"a file above it", dir / "ten", 9, Failure::kTooLarge, ""},
      {"no such file", dir / "none", 10, Failure::kOpen, ""},
      {"a folder", dir.path(), 1 << 20, Failure::kRead, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is the largest size allowed: ten bytes pass at 10 and are refused at 9. A folder
    // opens but cannot be read.
    const os::WholeFile read = os::read_whole_file(c.path, c.limit);
    EXPECT_EQ(read.failure, c.failure);
    EXPECT_EQ(read.bytes, c.bytes);
  }
  EXPECT_TRUE(os::read_whole_file(dir / "none").missing());
  // A refused file still reports the size it was found to have: 10 bytes over a limit of 9.
  EXPECT_EQ(os::read_whole_file(dir / "ten", 9).size, 10u);

  // Files under /proc report size 0 yet have content, so this shows the read continues to end of
  // file instead of trusting the reported size.
  const os::WholeFile status = os::read_whole_file("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status.bytes.find("Pid:"), std::string::npos);
  // With a 16-byte cap the same file is refused and no partial bytes are kept.
  const os::WholeFile capped = os::read_whole_file("/proc/self/status", 16);
  EXPECT_EQ(capped.failure, Failure::kTooLarge);
  EXPECT_TRUE(capped.bytes.empty());
}

}  // namespace
}  // namespace quorvane
