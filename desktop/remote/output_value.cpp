/*
 * Scans remote output backward from its end, one line at a time, so the last matching line wins
 * for both marker values and error lines.
 */
#include "desktop/remote/output_value.h"

#include "desktop/remote/remote_text.h"

namespace marrowind {

std::optional<std::string> find_output_value(std::string_view output, std::string_view key) {
  std::size_t end = output.size();
  while (true) {
    // Searching from end-1 finds the line feed before the current line. For "A=1\nB=2" with end 7
    // it finds 3, which gives the line "B=2", and end then becomes 3.
    const std::size_t newline = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = output.substr(begin, end - begin);
    // The size check keeps line[key.size()] in range. "KEY=" matches with an empty value, and a
    // line "KEYX=1" doesn't match the key KEY.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return trim_white_space(line.substr(key.size() + 1));
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

std::optional<std::string> last_error_line(std::string_view output) {
  constexpr std::string_view kErrorPrefix = "ERROR: ";
  std::size_t end = output.size();
  while (true) {
    const std::size_t newline = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = output.substr(begin, end - begin);
    if (line.substr(0, kErrorPrefix.size()) == kErrorPrefix) {
      line.remove_prefix(kErrorPrefix.size());
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return std::string(line);
    }
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

}  // namespace marrowind
