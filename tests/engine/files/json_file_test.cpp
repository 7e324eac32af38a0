#include "engine/files/json_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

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
  EXPECT_FALSE(json_nesting_exceeds(R"({"a": "[[[[[[[[", "b": "\"[[[[\\"})", 1));
  EXPECT_FALSE(json_nesting_exceeds("[[]] [[]] [[]]", 2));  // depth, not a count
  EXPECT_TRUE(json_nesting_exceeds(std::string(65, '['), 64));
  EXPECT_FALSE(json_nesting_exceeds(std::string(64, '[') + std::string(64, ']'), 64));
}

TEST(JsonFile, NonFiniteMembersAreNamedByTheirPath) {
  using Json = nlohmann::ordered_json;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(non_finite_member(Json{{"a", 1.5}, {"b", {1, 2}}, {"c", "NaN"}}));
  EXPECT_EQ(non_finite_member(Json{{"a", 1.5}, {"b", nan}}), "b");
  EXPECT_EQ(non_finite_member(Json{{"rows", Json::array({Json{{"x", 1}}, Json{{"cost", -inf}}})}}),
            "rows[1].cost");
  EXPECT_EQ(non_finite_member(Json(inf)), "the document");
  EXPECT_THROW(dump_finite_json(Json{{"b", nan}}, 2), NonFiniteJsonValue);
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
    const fs::path aside = move_unreadable_aside(path, 1772388245);
    const std::string expected =
        path.string() + ".unreadable-1772388245" + (i == 1 ? "" : "-" + std::to_string(i));
    EXPECT_EQ(aside.string(), expected);
    EXPECT_EQ(read_file(aside), "copy " + std::to_string(i));
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_THROW(move_unreadable_aside(dir / "missing.json", 1), std::runtime_error);
}

}  // namespace
}  // namespace quorvane
