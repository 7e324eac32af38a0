/*
 * Quotes texts the way Python's repr does, byte by byte: py_repr picks the quote and escapes, and
 * py_list joins reprs with ", " inside brackets, giving "[]" for no items.
 */
#include "engine/control/py_repr.h"

#include <cstdio>

namespace quorvane::control {

namespace {

void append_hex_escape(std::string& out, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", value);
  out += buf;
}

}  // namespace

std::string py_repr(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Example: it's has a single quote and no double, so it becomes "it's"; a text holding both
  // keeps single quotes and escapes each single one.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Remaining control bytes get a two-digit hex escape, so 0x1b becomes \x1b.
      append_hex_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0xa0) {
      // U+0080..U+00A0 are not printable.
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      // Both bytes of the two-byte UTF-8 form are consumed and shown as one escape of the code
      // point, so C2 85 becomes \x85; other non-ASCII bytes are copied unchanged.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string py_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += py_repr(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace quorvane::control
