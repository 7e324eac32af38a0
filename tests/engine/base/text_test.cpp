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

// The one decoder under both rules (the engine's and the desktop's): each sequence's code
// point, or how many bytes of a broken one a replacement character stands for.
TEST(Text, TheSharedDecoderReadsACodePointOrTheBrokenStartOfASequence) {
  const struct {
    std::string bytes;
    std::size_t length;
    bool valid;
    char32_t code_point;
  } cases[] = {
      {"a", 1, true, U'a'},
      {std::string(1, '\0'), 1, true, 0},
      {"\xC3\xA9x", 2, true, U'\u00E9'},
      {"\xE2\x80\xA8", 3, true, U'\u2028'},
      {"\xF0\x9F\x8F\x92", 4, true, U'\U0001F3D2'},
      {"\xF4\x8F\xBF\xBF", 4, true, U'\U0010FFFF'},
      {"\x80", 1, false, 0},              // a stray continuation byte
      {"\xFF", 1, false, 0},              // never a lead byte
      {"\xC0\xAF", 1, false, 0},          // overlong
      {"\xE0\x9F\xBF", 1, false, 0},      // overlong
      {"\xED\xA0\x80", 1, false, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 1, false, 0},  // above U+10FFFF
      {"\xE2\x80", 2, false, 0},          // cut at the end
      {"\xE2\x80x", 2, false, 0},         // cut inside
      {"\xF0\x9F\x8F", 3, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const os::Utf8Sequence sequence = os::utf8_sequence(c.bytes);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(sequence.code_point, c.code_point);
    }
  }
}

}  // namespace
}  // namespace quorvane
