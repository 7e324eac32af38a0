// The tick's index of held ids: numbers in the order texts were first added,
// the same number for a text added again, and nothing found that was not
// added, however many texts it holds.
#include "engine/base/text_index.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane {
namespace {

TEST(TextIndex, NumbersTextsInTheOrderTheyWereFirstAdded) {
  TextIndex index;
  EXPECT_EQ(index.find("KXA"), TextIndex::npos);
  EXPECT_EQ(index.add("KXA"), 0u);
  EXPECT_EQ(index.add("KXB|YES"), 1u);
  EXPECT_EQ(index.add("KXA"), 0u);
  EXPECT_EQ(index.add(""), 2u);
  EXPECT_EQ(index.size(), 3u);
  const std::string held = "KXB|YES";
  EXPECT_EQ(index.find(std::string_view(held)), 1u);
  EXPECT_EQ(index.find(""), 2u);
  EXPECT_TRUE(index.contains("KXA"));
  EXPECT_FALSE(index.contains("KXB"));
  EXPECT_FALSE(index.contains("KXB|YES "));
  EXPECT_FALSE(index.contains("KXa"));
}

TEST(TextIndex, FindsEveryTextOfAManyAndNoOther) {
  TextIndex index;
  const auto ticker = [](int i) { return "KXNHLGAME-26MAR01T" + std::to_string(i) + "-BOS"; };
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(index.add(ticker(i)), static_cast<std::size_t>(i));
  EXPECT_EQ(index.size(), 3000u);
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(index.find(ticker(i)), static_cast<std::size_t>(i));
  for (int i = 3000; i < 6000; ++i) EXPECT_FALSE(index.contains(ticker(i)));
}

// Texts of one length that end alike share their mark, and short ones are
// marked by all their bytes: they are still told apart.
TEST(TextIndex, TextsThatShareTheirMarkAreToldApart) {
  TextIndex index;
  EXPECT_EQ(index.add("KXNBAGAME-26MAR01LALBOS-LAL|YES"), 0u);
  EXPECT_EQ(index.add("a"), 1u);
  EXPECT_EQ(index.add("abcdefg"), 2u);
  EXPECT_EQ(index.find("KXNBAGAME-26MAR01LALBOS-LAL|YES"), 0u);
  EXPECT_FALSE(index.contains("KXNBAGAME-26MAR02LALDEN-LAL|YES"));
  EXPECT_FALSE(index.contains("KXNBAGAME-26MAR01LALBOS-LAL|YE"));
  EXPECT_EQ(index.find("a"), 1u);
  EXPECT_FALSE(index.contains("b"));
  EXPECT_FALSE(index.contains("abcdefh"));
  EXPECT_FALSE(index.contains("bbcdefg"));
  EXPECT_EQ(index.find("abcdefg"), 2u);
  EXPECT_EQ(index.add("KXNBAGAME-26MAR02LALDEN-LAL|YES"), 3u);
  EXPECT_EQ(index.find("KXNBAGAME-26MAR02LALDEN-LAL|YES"), 3u);
  EXPECT_EQ(index.find("KXNBAGAME-26MAR01LALBOS-LAL|YES"), 0u);
}

}  // namespace
}  // namespace quorvane
