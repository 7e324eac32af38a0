// Wall-clock time as Unix seconds, and local-time helpers.
#pragma once

#include <string>

namespace quorvane {

// Seconds since the epoch, with fractions.
double now_seconds();

// ISO-8601 UTC text "YYYY-MM-DDTHH:MM:SSZ" for a Unix time.
std::string utc_iso_text(double unix_seconds);

// Parses ISO-8601 text (with "Z", an offset, or none = UTC; fractions allowed)
// into Unix seconds; false when it is not such a text.
bool parse_iso_time(const std::string& text, double& unix_seconds);

}  // namespace quorvane
