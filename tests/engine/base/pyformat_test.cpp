/*
 * Checks the Python-style text formatters by running tables of input values through them and
 * comparing the exact strings they return. The tables cover rounding ties that depend on the
 * stored binary value, negative zero, very large values written out in full, and infinity and NaN.
 * Each failing check also prints the input value so the failing row can be found. The formatters
 * are pure functions, so the tests share no state and can run in any order.
 */
#include "engine/base/pyformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

// One row: an input value, the number of decimals, and the expected text from fixed (plain) and
// from signed_fixed (sign).
struct FixedCase {
  double value;
  int places;
  std::string plain, sign;
};

// The sign survives rounding to zero, so -0.001 at two places gives "-0.00". NaN loses its sign in
// both forms, and the 1e100 row gives the exact decimal expansion of the double rather than "1"
// followed by zeros.
TEST(PyFormat, FixedMatchesPythonRounding) {
  // Ties are decided on the exact binary value: 0.125 is exact (half-even
  // gives 0.12), 2.675 and 1.005 sit just below their halves.
  const std::vector<FixedCase> cases = {
      {0.125, 2, "0.12", "+0.12"},
      {0.375, 2, "0.38", "+0.38"},
      {2.675, 2, "2.67", "+2.67"},
      {1.005, 2, "1.00", "+1.00"},
      {0.005, 2, "0.01", "+0.01"},
      {123.456, 2, "123.46", "+123.46"},
      {-0.5, 2, "-0.50", "-0.50"},
      {0.0, 2, "0.00", "+0.00"},
      {-0.0, 2, "-0.00", "-0.00"},
      {-0.001, 2, "-0.00", "-0.00"},
      {-0.0005, 3, "-0.001", "-0.001"},
      {1e20, 2, "100000000000000000000.00", "+100000000000000000000.00"},
      {1180591620717411303424.0, 0, "1180591620717411303424", "+1180591620717411303424"},  // 2^70
      {1e100, 0,  // longer than the short buffer
       "1000000000000000015902891109759918046836080856394528138978132755774783877217038106081346998"
       "5856815104",
       "+100000000000000001590289110975991804683608085639452813897813275577478387721703810608134699"
       "85856815104"},
      {0.5, 0, "0", "+0"},
      {1.5, 0, "2", "+2"},
      {2.5, 0, "2", "+2"},
      {105.0, 0, "105", "+105"},
      {0.05, 1, "0.1", "+0.1"},
      {kInf, 2, "inf", "+inf"},
      {-kInf, 2, "-inf", "-inf"},
      {kNan, 2, "nan", "+nan"},
      {-kNan, 2, "nan", "+nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed(c.value, c.places), c.plain) << c.value;
    EXPECT_EQ(signed_fixed(c.value, c.places), c.sign) << c.value;
  }
}

// Expected text at one decimal, the same with a forced sign, and the whole-number form.
struct PercentCase {
  double value;
  std::string one_place, signed_one_place, whole;
};

TEST(PyFormat, PercentScalesInFloatingPointThenRounds) {
  const std::vector<PercentCase> cases = {
      {0.125, "12.5%", "+12.5%", "12%"},  // 12.5 exactly: half-even
      {0.375, "37.5%", "+37.5%", "38%"},
      {2.675, "267.5%", "+267.5%", "268%"},
      {0.04, "4.0%", "+4.0%", "4%"},
      {0.035, "3.5%", "+3.5%", "4%"},
      {0.005, "0.5%", "+0.5%", "0%"},
      {1.0, "100.0%", "+100.0%", "100%"},
      {0.0, "0.0%", "+0.0%", "0%"},
      {-0.0, "-0.0%", "-0.0%", "-0%"},
      {-0.001, "-0.1%", "-0.1%", "-0%"},
      {1e20, "10000000000000000000000.0%", "+10000000000000000000000.0%",
       "10000000000000000000000%"},
      {kInf, "inf%", "+inf%", "inf%"},
      {kNan, "nan%", "+nan%", "nan%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent(c.value, 1), c.one_place) << c.value;
    EXPECT_EQ(signed_percent(c.value, 1), c.signed_one_place) << c.value;
    EXPECT_EQ(whole_percent(c.value), c.whole) << c.value;
  }
}

// py_float prints the shortest digits that round-trip. The decimal exponent decides the form:
// 0.0001 (exponent -4) stays positional, 1e-05 switches, 1e15 stays positional and 1e16 switches.
// The exponent has at least two digits and a sign, and whole values keep ".0".
TEST(PyFormat, PyFloatIsShortestRoundTripWithPythonsExponentRule) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.04, "0.04"},
      {0.035, "0.035"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234.5678, "1234.5678"},
      {0.0001, "0.0001"},  // exponent -4: still positional
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},  // exponent -5: exponent form
      {-2.5e-7, "-2.5e-07"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},  // exponent 16: exponent form
      {1.5e16, "1.5e+16"},
      {1e22, "1e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(py_float(value), text) << text;
}

// py_number also prints whole values positionally beyond where py_float would switch (1e20 gives
// all 21 digits), and -0.0 prints as "0". Non-whole values such as 1e-05 keep py_float's form.
TEST(PyFormat, PyNumberDropsThePointOfWholeValues) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "3"},
      {-7.0, "-7"},
      {0.0, "0"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e-05, "1e-05"},
      {kInf, "inf"},
      {kNan, "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(py_number(value), text) << text;
}

// Single quotes are used unless the text holds a single quote and no double quote. When it holds
// both, the single quote is escaped. Backslash and tab are escaped, byte 0x01 becomes \x01, and
// the UTF-8 in "café" passes through unchanged. py_list joins the reprs with ", " inside brackets.
TEST(PyRepr, QuotesLikePython) {
  EXPECT_EQ(py_repr("nba"), "'nba'");
  EXPECT_EQ(py_repr("it's"), "\"it's\"");
  EXPECT_EQ(py_repr("both ' and \""), "'both \\' and \"'");
  EXPECT_EQ(py_repr("tab\there\\"), "'tab\\there\\\\'");
  EXPECT_EQ(py_repr(std::string("\x01", 1)), "'\\x01'");
  EXPECT_EQ(py_repr("café"), "'café'");
  EXPECT_EQ(py_list({}), "[]");
  EXPECT_EQ(py_list({"mls", "nba"}), "['mls', 'nba']");
}

}  // namespace
}  // namespace quorvane
