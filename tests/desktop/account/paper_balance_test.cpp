// The "--balance" text from the file "paper_balance".
#include "desktop/account/paper_balance.h"

#include <gtest/gtest.h>

#include <optional>

namespace marrowind {
namespace {

// Accepted text is trimmed, may lead with '+', may use an exponent, and is written as the shortest
// plain decimal with no exponent: "1e21" becomes twenty-one zeros after the 1. Zero and negatives,
// including "-0.0", are refused, as are blanks, words, inf and nan, hex, values beyond double
// range either way, inner spaces, symbols, commas and bare exponent parts.
TEST(PaperBalance, TakesOnlyPositiveFiniteDecimalsAsTheShortestPlainDecimal) {
  const struct {
    const char* text;
    std::optional<std::string> argument;
  } cases[] = {
      {" 250.5 \n", "250.5"},
      {"1000", "1000"},
      {"1000.000", "1000"},
      {"+42", "42"},
      {"1e3", "1000"},
      {"2.5E-1", "0.25"},
      {".5", "0.5"},
      {"5.", "5"},
      {"0.1", "0.1"},
      {"1e21", "1000000000000000000000"},
      {"0.000001", "0.000001"},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"-0.0", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"lots", std::nullopt},
      {"inf", std::nullopt},
      {"infinity", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {"12 34", std::nullopt},
      {"$100", std::nullopt},
      {"1,000", std::nullopt},
      {"e5", std::nullopt},
      {"5e", std::nullopt},
  };
  for (const auto& c : cases) {
    // On a failure the message shows the input text.
    EXPECT_EQ(balance_argument(c.text), c.argument) << "text: \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace marrowind
