/*
 * Converts between Unix seconds and calendar text. time_text formats through gmtime_r or
 * localtime_r and strftime. parse_iso_time reads the date, an optional time and an offset by hand,
 * builds the instant with timegm as UTC, then subtracts the offset.
 */
#include "engine/base/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorvane {

namespace {

// strftime of a Unix time, in local time or UTC.
std::string time_text(double unix_seconds, bool utc, const char* pattern) {
  // The cast drops fractions, so for positive times 1.9 formats as the same second as 1.0.
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

}  // namespace

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string utc_iso_text(double unix_seconds) {
  return time_text(unix_seconds, true, "%Y-%m-%dT%H:%M:%SZ");
}

bool parse_iso_time(const std::string& text, double& unix_seconds) {
  int y, mo, d, h = 0, mi = 0;
  double s = 0;
  int consumed = 0;
  // %n records how many characters the date used, e.g. 10 for a full YYYY-MM-DD, so the time part
  // is read from there.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3) return false;
  const char* rest = text.c_str() + consumed;
  if (*rest == 'T' || *rest == ' ') {
    int n = 0;
    if (std::sscanf(rest + 1, "%2d:%2d%n", &h, &mi, &n) != 2) return false;
    rest += 1 + n;
    // Seconds may carry a fraction, e.g. ":05.25" gives 5.25.
    if (*rest == ':') {
      char* end = nullptr;
      s = std::strtod(rest + 1, &end);
      rest = end;
    }
  }
  int offset_seconds = 0;
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if (*rest == '+' || *rest == '-') {
    int oh = 0, om = 0;
    const int sign = *rest == '-' ? -1 : 1;
    if (std::sscanf(rest + 1, "%2d:%2d", &oh, &om) < 1 &&
        std::sscanf(rest + 1, "%2d%2d", &oh, &om) < 1)
      return false;
    // "+02:00" gives 7200, which is subtracted below so the result is the UTC instant.
    offset_seconds = sign * (oh * 3600 + om * 60);
    rest += std::string(rest).size();
  }
  if (*rest != '\0') return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s >= 61) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // timegm reads the fields as UTC, so the machine's time zone plays no part.
  const std::time_t base = timegm(&tm);
  unix_seconds = static_cast<double>(base) + s - offset_seconds;
  return true;
}

}  // namespace quorvane
