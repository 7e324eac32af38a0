/*
 * Checks the semantic-version reader and its precedence order: numbers compare as numbers,
 * pre-release identifiers follow the semver rules, and build metadata is ignored. Any malformed or
 * overflowing text yields no value.
 */
#include "desktop/update/semantic_version.h"

#include <gtest/gtest.h>

namespace marrowind::update {
namespace {

// Parses both texts and compares them. A text that fails to parse fails the test through
// EXPECT_TRUE, and 0 is returned instead of dereferencing an empty value.
int compare(const char* a, const char* b) {
  const auto x = parse_semantic_version(a), y = parse_semantic_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  return x && y ? compare_precedence(*x, *y) : 0;
}

TEST(SemanticVersion, PrecedenceIsByNumberNotByText) {
  // Each is older than the next.
  const char* ordered[] = {"0.1.9",      "0.1.10",       "0.1.11",        "0.2.0",
                           "0.10.0",     "1.0.0-0",      "1.0.0-1",       "1.0.0-2",
                           "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "2.0.0",        "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    EXPECT_LT(compare(ordered[i], ordered[i + 1]), 0);
    EXPECT_GT(compare(ordered[i + 1], ordered[i]), 0);
  }
  EXPECT_EQ(compare("0.1.11", "0.1.11"), 0);
  EXPECT_EQ(compare("1.0.0+build.1", "1.0.0+build.2"), 0);  // build metadata doesn't count
  EXPECT_EQ(compare("1.0.0-rc.1+x", "1.0.0-rc.1"), 0);
  // The largest 64-bit value still compares as a number; one more is refused below.
  EXPECT_LT(compare("18446744073709551614.0.0", "18446744073709551615.0.0"), 0);
}

TEST(SemanticVersion, OnlyWellFormedVersionsAreRead) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03",
                          "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", " 1.2.3",
                          "1.2.3 ", "1.2.x", "-1.2.3", "1.2.3-a_b", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semantic_version(bad));
  }
  const auto v = parse_semantic_version("1.2.3-rc.1-x+exp.sha-5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  // The hyphen in "1-x" stays inside one identifier, and everything after "+" is left out of the
  // pre-release list.
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1-x"}));
}

}  // namespace
}  // namespace marrowind::update
