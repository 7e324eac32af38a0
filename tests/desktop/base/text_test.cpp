// UTF-8 checks, both rules for bytes that are not UTF-8, and trimming.
#include "desktop/base/text.h"

#include <gtest/gtest.h>

namespace marrowind {
namespace {

TEST(DesktopText, ReplacesEachIllFormedByteAndKeepsGoodText) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string bytes;
    bool valid;
    std::string lossy;  // each bad byte replaced
    std::string cut;    // each cut sequence replaced once
  } cases[] = {
      {"Application Support", true, "Application Support", "Application Support"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xBE", true,
       "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xBE", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xBE"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b",
       "a" + r + "b"},
      {"\xC3", false, "\xEF\xBF\xBD", r},                                          // cut short
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", r + r},                      // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", r + r + r},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       r + r + r + r},
      {"\xE2\x82"
       "A",
       false, r + r + "A", r + "A"},  // a sequence cut after two of its three bytes
      {"\xF0\x9F\x8E", false, r + r + r, r},
      {"", true, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_replacing_each_bad_byte(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(utf8_replacing_each_cut_sequence(c.bytes), c.cut) << c.bytes;
  }
}

TEST(DesktopText, TrimsWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t token\r\n"), "token");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim(" \n "), "");
}

}  // namespace
}  // namespace marrowind
