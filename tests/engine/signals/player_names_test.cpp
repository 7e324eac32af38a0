// Name matching between a market (question and ticker) and a live match's
// two sides.
#include "engine/signals/player_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using Words = std::vector<std::string>;

// Each pair is a raw name and its expected key: accented letters fold to their base letter and
// fullwidth letters fold to ASCII, while letters with no decomposition, digits, apostrophes,
// spaces and hyphens are dropped. For example, "O'Connell 2nd" keeps only "oconnellnd", and bytes
// that are not UTF-8 leave just the ASCII letters after them.
TEST(PlayerNames, NormalisedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"D\xC3\xA9j\xC3\xA0-vu", "dejavu"},
      {"Iga \xC5\x9Awi\xC4\x85tek", "igaswiatek"},  // Świątek
      {"M\xC3\xBCller", "muller"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "abc"},  // fullwidth ABC
      {"\xC5\x81ukasz", "ukasz"},                       // Ł has no decomposition
      {"O'Connell 2nd", "oconnellnd"},
      {"\xFF\xFE"
       "abc",
       "abc"},  // not UTF-8: its ASCII letters
      {"", ""},
  };
  // Streaming the input makes a failure name its case, which matters most for the empty-string
  // case and the escaped inputs.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalized_name(in), out) << in;
}

// Tokens come back lowercased, in the order they first appear, with the question's framing words
// ("will", "beat", "in", "the") removed. In the first question only the four name parts and
// "final" survive.
TEST(PlayerNames, QuestionTokens) {
  EXPECT_EQ(
      question_name_tokens("Will Iga \xC5\x9Awi\xC4\x85tek beat Aryna Sabalenka in the final?"),
      (Words{"iga", "swiatek", "aryna", "sabalenka", "final"}));
  // Stop words, short words and repeats go; the apostrophe stays inside a word.
  EXPECT_EQ(question_name_tokens("Who wins the bout: O'Connell vs O'Connell, round 2 of 3?"),
            (Words{"oconnell", "round"}));
  // Single letters and "v" are all dropped, so a question made only of them yields an empty list
  // rather than placeholder words.
  EXPECT_EQ(question_name_tokens("A v B"), Words{});
}

// Codes are taken from after the date: the letter block that follows it, then the suffix after the
// last hyphen, both lowercased. In the UFC ticker, the digits after the date are skipped before
// the letters start. A nine-letter block with a two-letter suffix yields no codes at all, not even
// one of the two.
TEST(PlayerNames, TickerCodes) {
  const std::pair<const char*, Words> cases[] = {
      {"KXATPMATCH-26MAR14ABCXYZ-ABC", {"abcxyz", "abc"}},
      {"kxatpmatch-26mar14abcxyz-abc", {"abcxyz", "abc"}},
      {"KXATPMATCH-26MAR14", {}},  // a date with nothing behind it
      {"KXUFCFIGHT-26MAR141900CACERO-CAC", {"cacero", "cac"}},
      {"KXATPMATCH-26MAR14ABCDEFGHI-AB", {}},  // 9 letters, 2 letters
      {"KXATPMATCH", {}},
  };
  // The ticker is streamed on failure, so each case is identified by its ticker.
  for (const auto& [ticker, codes] : cases) EXPECT_EQ(ticker_name_codes(ticker), codes) << ticker;
}

// name labels the generated test, question and ticker build the market's names, a and b are the
// live match's two sides, and both is the answer sides_match must give.
struct SideCase {
  const char* name;
  const char* question;
  const char* ticker;
  const char* a;
  const char* b;
  bool both;
};

class PlayerSides : public ::testing::TestWithParam<SideCase> {};

// sides_match must find both keys in the market's names, so a case where only one side is named
// (OneSideOnly) expects false.
TEST_P(PlayerSides, BothSidesNamed) {
  const SideCase& c = GetParam();
  const MarketNames m = market_names(c.question, c.ticker);
  EXPECT_EQ(sides_match(m, name_key(c.a), name_key(c.b)), c.both);
}

// The cases cover both routes: words from the question when the ticker has no codes, and ticker
// chunks when the question names nobody. The final lambda names each instance after its name
// field, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSides,
    ::testing::Values(SideCase{"ByQuestionWords", "Will Ana Bogdan beat Anna Blinkova?",
                               "KXWTAMATCH-26MAR14", "Ana Bogdan", "Anna Blinkova", true},
                      SideCase{"OneSideOnly", "Will Ana Bogdan beat Anna Blinkova?",
                               "KXWTAMATCH-26MAR14", "Ana Bogdan", "Sofia Kenin", false},
                      // "ana" has three letters: never matched inside a name.
                      SideCase{"ThreeLetterTokenNeverBySubstring", "Ana v Lim",
                               "KXWTAMATCH-26MAR14", "Ana Bogdan", "Jenny Lim", false},
                      SideCase{"ByTickerChunks", "Who wins?", "KXWTAMATCH-26MAR14BOGBLI-BOG",
                               "Ana Bogdan", "Anna Blinkova", true},
                      // A chunk must begin a word of three letters or more.
                      SideCase{"ChunkMustBeginALongWord", "Who wins?",
                               "KXWTAMATCH-26MAR14LINSAB-LIN", "Li Na", "Aryna Sabalenka", false},
                      SideCase{"ChunkEndsAOneWordName", "Who wins?", "KXUFCFIGHT-26MAR14GARATE-GAR",
                               "Rafa Garcia", "Maheshate", true},
                      SideCase{"ChunkDoesNotEndATwoWordName", "Who wins?",
                               "KXUFCFIGHT-26MAR14GARATE-GAR", "Rafa Garcia", "Bob Tate", false},
                      SideCase{"AccentsOnEitherSide", "Will Swiatek win?",
                               "KXWTAMATCH-26MAR14SWISAB-SWI", "Iga \xC5\x9Awi\xC4\x85tek",
                               "Aryna Sabalenka", true},
                      SideCase{"EmptyNameIsNeverHit", "Will Bogdan beat TBD?", "KXWTAMATCH-26MAR14",
                               "Ana Bogdan", "", false}),
    [](const ::testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
