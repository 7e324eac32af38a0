// UTF-8 read one sequence at a time (the one decoder the engine and the desktop share),
// and bytes made into UTF-8 text by the two rules built on it.
//
// Which rule a text gets is its reader's choice: the engine's texts and the output of
// other programs replace each cut sequence once; the desktop's paths and files in replies
// replace each bad byte (desktop/base/text.h says why both).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::os {

// The UTF-8 sequence at the start of some bytes.
struct Utf8Sequence {
  // Well-formed: the sequence's length. Ill-formed: how many bytes one replacement
  // character stands for, the longest start of a sequence there (at least one byte).
  std::size_t length = 0;
  bool valid = false;
  char32_t code_point = 0;  // when valid
};

// The sequence `bytes` starts with; `bytes` is not empty. Overlong forms, surrogates and
// code points above U+10FFFF are ill-formed.
Utf8Sequence utf8_sequence(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each byte of an ill-formed sequence replaced by U+FFFD.
std::string utf8_replacing_each_bad_byte(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by one U+FFFD: a stray byte,
// or the longest start of a sequence that was cut (or broken) after it.
std::string utf8_replacing_each_cut_sequence(std::string_view bytes);

}  // namespace quorvane::os
