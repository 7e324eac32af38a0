// The desktop side's own log lines, on standard error:
// "HH:MM:SS [LEVEL] text". Never give it a token, a key or an environment
// value.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace marrowind {

void write_log_line(std::string_view level, std::string_view text);

template <typename... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  write_log_line("INFO", fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void log_warn(fmt::format_string<Args...> format, Args&&... args) {
  write_log_line("WARNING", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace marrowind
