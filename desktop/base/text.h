// Small text helpers for the desktop side: UTF-8 checks, bytes made into UTF-8
// text, and trimming.
//
// Bytes that are not UTF-8 become text by one of two rules, on purpose. Paths and
// file contents in the page's replies replace each bad byte; the output of ssh and
// of commands on the server replaces each cut sequence once, as the engine does
// with its log (engine/base/text.h). Each kind of text has always been shown with
// its rule, and sentences and records the user already has hold it, so neither
// changes.
#pragma once

#include <string>
#include <string_view>

namespace marrowind {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence `bytes` starts with; 0 when it
// starts with an ill-formed one (or is empty).
std::size_t utf8_sequence_length(std::string_view bytes);

// `bytes` as UTF-8 text, each byte of an ill-formed sequence replaced by U+FFFD.
std::string utf8_replacing_each_bad_byte(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by one U+FFFD: a stray
// byte, or the longest start of a sequence that was cut (or broken) after it.
std::string utf8_replacing_each_cut_sequence(std::string_view bytes);

// `text` without white space (space, tab, line feed, carriage return, form
// feed, vertical tab) at either end.
std::string_view trim(std::string_view text);

}  // namespace marrowind
