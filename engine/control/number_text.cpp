/*
 * Parses a number written as text with std::from_chars, after trimming and dropping one leading
 * plus sign, which from_chars does not accept.
 */
#include "engine/control/number_text.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "engine/base/text.h"

namespace quorvane::control {

std::optional<double> parse_number_text(const std::string& text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Characters the parse did not consume make the whole text invalid.
  if (end != digits.data() + digits.size()) return std::nullopt;
  // On out-of-range from_chars leaves value untouched, so strtod recomputes the rounded result.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, like float().
    return std::strtod(std::string(digits).c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace quorvane::control
