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

}  // namespace
}  // namespace quorvane
