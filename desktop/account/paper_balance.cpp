#include "desktop/account/paper_balance.h"

#include <charconv>
#include <cmath>

#include "desktop/base/file_text.h"
#include "desktop/base/text.h"

namespace marrowind {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] [e [+-] digits], with digits on at least one side
// of the point.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::string balance_text(double value) {
  char buffer[1100];  // the longest fixed form of a double is about 770 characters
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

std::optional<std::string> balance_argument(std::string_view file_text) {
  std::string_view text = trim(file_text);
  if (!is_decimal(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no '+'
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range: overflow is infinite, underflow is zero; neither is a balance.
  if (parsed.ec == std::errc::result_out_of_range) return std::nullopt;
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return balance_text(value);
}

std::optional<std::string> read_paper_balance(const std::filesystem::path& data_dir) {
  const auto text = read_file_bytes(data_dir / kPaperBalanceFile);
  if (!text) return std::nullopt;
  return balance_argument(*text);
}

}  // namespace marrowind
