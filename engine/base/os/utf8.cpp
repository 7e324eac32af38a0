#include "engine/base/os/utf8.h"

namespace quorvane::os {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Where the run of ASCII bytes from `at` ends.
std::size_t end_of_ascii(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// Copies `bytes` with each ill-formed sequence replaced: by one U+FFFD, or by one for each
// of its bytes. Runs of well-formed text are copied in one step.
std::string replacing(std::string_view bytes, bool each_byte) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t valid_from = 0;  // start of the run of well-formed text not yet copied
  for (std::size_t at = 0; (at = end_of_ascii(bytes, at)) < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence(bytes.substr(at));
    if (sequence.valid) {
      at += sequence.length;
      continue;
    }
    text.append(bytes.substr(valid_from, at - valid_from));
    const std::size_t replaced = each_byte ? 1 : sequence.length;
    text.append(kReplacement);
    at += replaced;
    valid_from = at;
  }
  text.append(bytes.substr(valid_from));
  return text;
}

}  // namespace

Utf8Sequence utf8_sequence(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {i, false};
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return {i, false};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {length, true, code_point};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; (at = end_of_ascii(bytes, at)) < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence(bytes.substr(at));
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string utf8_replacing_each_bad_byte(std::string_view bytes) {
  return replacing(bytes, /*each_byte=*/true);
}

std::string utf8_replacing_each_cut_sequence(std::string_view bytes) {
  return replacing(bytes, /*each_byte=*/false);
}

}  // namespace quorvane::os
