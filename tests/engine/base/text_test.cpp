#include "engine/base/text.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Text, CutsByCodePointsNeverInsideASequence) {
  const std::string question = "Lakers \xE2\x80\x94 Celtics";  // "Lakers — Celtics"
  EXPECT_EQ(first_code_points(question, 7), "Lakers ");
  EXPECT_EQ(first_code_points(question, 8), "Lakers \xE2\x80\x94");
  EXPECT_EQ(first_code_points(question, 100), question);
  EXPECT_EQ(code_point_count(question), 16u);
  EXPECT_EQ(pad_right("\xE2\x80\x94", 3), "\xE2\x80\x94  ");
}

TEST(Text, TrimAndSplit) {
  EXPECT_EQ(trim("  a b \t"), "a b");
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Text, RepairUtf8ReplacesEachBadByteAndKeepsTheRest) {
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8F\x92", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8F\x92"},
      {"a\xFF"
       "b",
       "a" + bad + "b"},
      {"\xC3", bad},                               // cut sequence at the end
      {"\xE2\x80x", bad + "x"},                    // cut sequence inside
      {"\xF0\x9F\x8F", bad},                       // cut at the end
      {"\xC0\xAF", bad + bad},                     // overlong form
      {"\xED\xA0\x80", bad + bad + bad},           // surrogate
      {"\x80\x80ok\xFE", bad + bad + "ok" + bad},  // stray continuation bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_replacing_each_cut_sequence(in), out) << in;
}

}  // namespace
}  // namespace quorvane
