/*
 * Turns doubles and texts into Python-style output: fixed and percent forms go through printf with
 * a clamped precision, py_float rebuilds str(float) from the shortest scientific digits, py_number
 * chooses between an integer form and py_float, and py_repr escapes byte by byte with a quote
 * picked from the text's content.
 */
#include "engine/base/pyformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvane {

namespace {

// printf's fixed notation is correctly rounded on glibc (ties to even on the
// exact binary value), which is what Python's 'f' presentation gives too.
// Non-finite values are spelled the Python way: "inf", "-inf", "nan" (never "-nan").
std::string fixed_body(double value, int places, bool sign) {
  if (std::isnan(value)) return sign ? "+nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : (sign ? "+inf" : "inf");
  // Precision is held to 0..400 places so a negative or huge value never reaches snprintf.
  places = std::clamp(places, 0, 400);
  const char* format = sign ? "%+.*f" : "%.*f";
  char small[64];
  const int needed = std::snprintf(small, sizeof small, format, places, value);
  // needed excludes the terminating null, so a result of 64 or more did not fit and takes the
  // larger second pass.
  if (needed < static_cast<int>(sizeof small))
    return std::string(small, static_cast<std::size_t>(needed));
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, places, value);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

void append_hex_escape(std::string& out, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", value);
  out += buf;
}

}  // namespace

std::string fixed(double value, int places) { return fixed_body(value, places, false); }

std::string signed_fixed(double value, int places) { return fixed_body(value, places, true); }

// Python's '%' presentation multiplies by 100 in floating point, then formats 'f'.
std::string percent(double value, int places) {
  // E.g. 0.125 with one place becomes 12.5 and then "12.5%".
  return fixed_body(value * 100.0, places, false) + "%";
}

std::string signed_percent(double value, int places) {
  return fixed_body(value * 100.0, places, true) + "%";
}

std::string whole_percent(double value) { return percent(value, 0); }

std::string py_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, read off the scientific form "d[.ddd]e±XX".
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e_at = sci.find('e');
  const bool negative = sci.front() == '-';
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());

  std::string out = negative ? "-" : "";
  // Scientific form below 1e-4 or from 1e16 up: 1e-05 gives digits "1" and exponent -5, so
  // "1e-05".
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return out + exp_text;
  }
  if (exponent < 0) {
    // Small values get leading zeros: 0.04 is "4e-02", exponent -2, so one zero after "0." and
    // then "4".
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const auto int_len = static_cast<std::size_t>(exponent) + 1;
  // Digits that end before the point are padded with zeros and ".0": 100.0 is "1e+02", int_len 3,
  // so "100.0".
  if (digits.size() <= int_len) {
    return out + digits + std::string(int_len - digits.size(), '0') + ".0";
  }
  // Otherwise the point splits the digits: "1.2345e+02" gives "123.45".
  return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::string py_number(double value) {
  // A whole finite value prints with no fraction, so 3.0 gives "3" and 1e20 all twenty-one digits.
  if (std::isfinite(value) && value == std::trunc(value)) {
    if (value == 0.0) return "0";  // an int has no negative zero
    return fixed_body(value, 0, false);
  }
  return py_float(value);
}

std::string py_repr(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // A text holding both quote kinds keeps single quotes and escapes each single quote.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0xa0) {
      // U+0080..U+00A0 are not printable.
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      // Other bytes, including the rest of multi-byte UTF-8, are copied unchanged.
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string py_list(std::initializer_list<std::string_view> items) {
  // The explicit template argument calls the range template rather than this overload again.
  return py_list<std::initializer_list<std::string_view>>(items);
}

}  // namespace quorvane
