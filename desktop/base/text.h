// Small text helpers for the desktop side: UTF-8 checks, bytes made into UTF-8
// text, and trimming.
//
// Bytes that are not UTF-8 become text by one of two rules, on purpose. Paths and
// file contents in the page's replies replace each bad byte; the output of ssh and
// of commands on the server replaces each cut sequence once, as the engine does
// with its log (engine/base/text.h). Each kind of text has always been shown with
// its rule, and sentences and records the user already has hold it, so neither
// changes. Both rules, and the decoder under them, are the engine's shared OS
// helpers' (engine/base/os/utf8.h).
#pragma once

#include <string_view>

#include "engine/base/os/utf8.h"

namespace marrowind {

// True when `bytes` is well-formed UTF-8.
using quorvane::os::is_valid_utf8;

// `bytes` as UTF-8 text, each byte of an ill-formed sequence replaced by U+FFFD.
using quorvane::os::utf8_replacing_each_bad_byte;

// `bytes` as UTF-8 text, each ill-formed sequence replaced by one U+FFFD: a stray
// byte, or the longest start of a sequence that was cut (or broken) after it.
using quorvane::os::utf8_replacing_each_cut_sequence;

// `text` without white space (space, tab, line feed, carriage return, form
// feed, vertical tab) at either end.
std::string_view trim(std::string_view text);

}  // namespace marrowind
