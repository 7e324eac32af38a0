#include "desktop/base/text.h"

namespace marrowind {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct SequenceStart {
  std::size_t length;  // of the well-formed sequence; 0 when ill-formed
  std::size_t cut;     // ill-formed: the bytes of its broken start (at least one)
};

// The UTF-8 sequence at the start of `s` (not empty).
SequenceStart sequence_start(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 1};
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
    return {0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return {0, i};
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return {0, i};
  }
  return {length, length};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = sequence_start(bytes).length;
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes) {
  return bytes.empty() ? 0 : sequence_start(bytes).length;
}

std::string utf8_replacing_each_bad_byte(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t n = sequence_start(bytes).length;
    if (n == 0) {
      out += kReplacement;
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::string utf8_replacing_each_cut_sequence(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are copied in one step.
    std::size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    text.append(bytes.substr(i, ascii - i));
    i = ascii;
    if (i >= bytes.size()) break;
    const SequenceStart start = sequence_start(bytes.substr(i));
    if (start.length > 0) {
      text.append(bytes.substr(i, start.length));
      i += start.length;
    } else {
      text.append(kReplacement);
      i += start.cut;
    }
  }
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace marrowind
