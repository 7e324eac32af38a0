// Marker lines ("KEY=value") and "ERROR: " lines that remote scripts print among their
// output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

// The value of the last line of `output` that begins with `key` and "=", trimmed at both
// ends; none when no line does.
std::optional<std::string> find_output_value(std::string_view output, std::string_view key);

// The rest of the last line of `output` that begins "ERROR: " (a remote script's sentence
// for the user), without a carriage return at its end; none when no line does.
std::optional<std::string> last_error_line(std::string_view output);

}  // namespace marrowind
