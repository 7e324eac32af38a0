#include "desktop/remote/remote_text.h"

#include <cstdint>

#include "desktop/base/text.h"
#include "engine/base/os/utf8.h"

namespace marrowind {

namespace {

// The code point at the start of `text` (not empty), and its length; U+FFFD
// for an ill-formed sequence.
std::uint32_t decode(std::string_view text, std::size_t& length) {
  const quorvane::os::Utf8Sequence sequence = quorvane::os::utf8_sequence(text);
  length = sequence.length;
  return sequence.valid ? sequence.code_point : 0xFFFD;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// "\x" and two hex digits, or "\u" and four.
void append_escape(std::string& out, char kind, std::uint32_t cp) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = kind == 'x' ? 4 : 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode(text.substr(begin), length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    std::size_t length = 0;
    const std::uint32_t cp = decode(text.substr(start, end - start), length);
    if (length != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string quoted(std::string_view text) {
  const std::string valid = utf8_replacing_each_cut_sequence(text);
  std::string out = "'";
  out.reserve(valid.size() + 2);
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t length = 0;
    const std::uint32_t cp = decode(std::string_view(valid).substr(i), length);
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      append_escape(out, 'x', cp);
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      append_escape(out, 'u', cp);  // C1 controls, and the line and paragraph separators
    } else {
      out.append(valid, i, length);
    }
    i += length;
  }
  return out + "'";
}

}  // namespace marrowind
