// Small text helpers for the desktop side: UTF-8 checks and lossy
// conversion (file contents and paths become JSON text), and trimming.
#pragma once

#include <string>
#include <string_view>

namespace marrowind {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without white space (space, tab, line feed, carriage return, form
// feed, vertical tab) at either end.
std::string_view trim(std::string_view text);

}  // namespace marrowind
