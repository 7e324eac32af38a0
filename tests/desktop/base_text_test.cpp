// UTF-8 checks, lossy conversion and trimming.
#include <gtest/gtest.h>

#include "desktop/base/text.h"

namespace marrowind {
namespace {

// Each case gives the input bytes, whether they are valid UTF-8, and utf8_lossy's output, where
// each ill-formed byte becomes one U+FFFD (EF BF BD). So the two-byte overlong case gives two
// replacements, the surrogate three and the four-byte case four.
TEST(DesktopText, ReplacesEachIllFormedByteAndKeepsGoodText) {
  const struct {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"Application Support", true, "Application Support"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xBE", true,
       "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xBE"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", false, "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", true, ""},
  };
  // Validity and lossy conversion are checked on the same bytes, and the raw input is printed on
  // failure.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

// Spaces, tabs, CR and LF go from both ends, inner spaces stay, and text that is all white space
// becomes empty.
TEST(DesktopText, TrimsWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t token\r\n"), "token");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim(" \n "), "");
}

}  // namespace
}  // namespace marrowind
