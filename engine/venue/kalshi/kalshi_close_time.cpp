#include "engine/venue/kalshi/kalshi_close_time.h"

#include <cstdint>
#include <string>

#include "engine/base/clock.h"

namespace quorvane {

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// The value of an ASCII digit; above 9 for any other byte.
unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }

// Days from 1970-01-01 to the civil date (proleptic Gregorian); a day past the
// month's end runs on into the next month, as timegm does.
long long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<long long>(era) * 146097 + day_of_era - 719468;
}

// The number written by `count` ASCII digits at `p`, or -1.
int digits_at(const char* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned d = digit_of(p[i]);
    if (d > 9) return -1;
    value = value * 10 + static_cast<int>(d);
  }
  return value;
}

}  // namespace

std::optional<double> kalshi_time_seconds(std::string_view text) {
  // "2026-03-15T03:00:00", then fractions of a second, then "Z", an offset
  // ("+02:00") or nothing, read in place; any other form the way the engine
  // reads times elsewhere (the same values, as the tests check).
  const char* p = text.data();
  const std::size_t size = text.size();
  if (size >= 19 && p[4] == '-' && p[7] == '-' && p[10] == 'T' && p[13] == ':' && p[16] == ':') {
    const int y = digits_at(p, 4), mo = digits_at(p + 5, 2), d = digits_at(p + 8, 2);
    const int h = digits_at(p + 11, 2), mi = digits_at(p + 14, 2), sec = digits_at(p + 17, 2);
    std::size_t at = 19;
    std::uint64_t fraction = 0;
    int fraction_digits = 0;
    if (at < size && p[at] == '.') {
      for (++at; at < size && fraction_digits < 9 && digit_of(p[at]) <= 9; ++at, ++fraction_digits)
        fraction = fraction * 10 + digit_of(p[at]);
      if (fraction_digits == 0) at = 0;  // not this form
    }
    int offset = 0;
    bool whole = at == size;
    if (at != 0 && at + 1 == size && p[at] == 'Z') {
      whole = true;
    } else if (at != 0 && at + 6 == size && (p[at] == '+' || p[at] == '-') && p[at + 3] == ':') {
      const int oh = digits_at(p + at + 1, 2), om = digits_at(p + at + 4, 2);
      if ((oh | om) >= 0) {
        offset = (p[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        whole = true;
      }
    }
    if (whole && (y | mo | d | h | mi | sec) >= 0) {
      if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec >= 61)
        return std::nullopt;
      const long long base = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
      // The seconds as one decimal, correctly rounded, as a number reader gives them.
      const double seconds =
          static_cast<double>(sec * static_cast<std::uint64_t>(kPowersOfTen[fraction_digits]) +
                              fraction) /
          kPowersOfTen[fraction_digits];
      return static_cast<double>(base) + seconds - offset;
    }
  }
  double seconds = 0.0;
  if (!parse_iso_time(std::string(text), seconds)) return std::nullopt;
  return seconds;
}

}  // namespace quorvane
