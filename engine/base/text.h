// Small text helpers: trimming, case, UTF-8-safe cutting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/os/utf8.h"

namespace quorvane {

std::string trim(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
std::vector<std::string> split(std::string_view text, char separator);

// The first `count` code points of UTF-8 `text` (Python's text[:count]); never
// cuts inside a multi-byte sequence.
std::string first_code_points(std::string_view text, std::size_t count);

// `text` with each invalid UTF-8 sequence replaced by U+FFFD: one for each
// stray byte, one for the cut start of a sequence (the shared decoder's rule,
// engine/base/os/utf8.h).
using os::utf8_replacing_each_cut_sequence;

// Number of code points in UTF-8 `text`.
std::size_t code_point_count(std::string_view text);

// `text` padded with blanks on the right to `width` code points (never cut).
std::string pad_right(std::string_view text, std::size_t width);

}  // namespace quorvane
