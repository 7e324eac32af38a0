/*
 * Produces the text that nlohmann's dump gives for single scalars, appending it straight to a
 * string. A text of printable ASCII without a quote or backslash is copied between quotes by hand.
 * Every other text goes through the dump's own serializer, and numbers use the dump's conversions,
 * so the output matches a full dump byte for byte.
 */
#include "engine/files/json_scalar_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvane::json_scalar_text {

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether a byte of `word` is 0; exact when no byte has its high bit set.
constexpr std::uint64_t zero_byte(std::uint64_t word) {
  return (word - kEachByte) & ~word & kHighBits;
}

bool plain_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
}

}  // namespace

// Eight bytes at a time: none with its high bit set (0x80 and up), none
// below 0x20, none 0x7f, '"' or '\\'.
bool is_plain(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    // A byte below 0x20 wraps past zero in the subtraction and gains its high bit. Any byte with
    // its high bit set already fails the word through word & kHighBits, so a borrow between bytes
    // only matters once a failing byte exists.
    const std::uint64_t below_space = (word - 0x20 * kEachByte) & ~word & kHighBits;
    // XOR turns each byte equal to 0x7f, '"' or '\\' into zero, which zero_byte then detects.
    if ((word & kHighBits) | below_space | zero_byte(word ^ (0x7f * kEachByte)) |
        zero_byte(word ^ ('"' * kEachByte)) | zero_byte(word ^ ('\\' * kEachByte)))
      return false;
  }
  for (; n > 0; ++p, --n) {
    if (!plain_byte(*p)) return false;
  }
  return true;
}

char* grow(std::string& out, std::size_t count) {
  const std::size_t at = out.size();
  out.resize(at + count);
  return out.data() + at;
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer number) {
  // 24 bytes cover any 64-bit integer, which needs at most 20 digits and a sign.
  std::array<char, 24> digits;
  const auto done = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  out.append(digits.data(), static_cast<std::size_t>(done.ptr - digits.data()));
}

}  // namespace

Serializer serializer_for(std::string& out) {
  return Serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    Json::error_handler_t::replace);
}

bool append_number(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return false;
  }
  // The dump's own conversion (Grisu2), into a buffer of the dump's size.
  std::array<char, 64> text;
  const char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), number);
  out.append(text.data(), static_cast<std::size_t>(end - text.data()));
  return true;
}

void append_number(std::string& out, long long number) { append_integer(out, number); }

void append_number(std::string& out, unsigned long long number) { append_integer(out, number); }

void append_text(std::string& out, Serializer& serializer, std::string_view text) {
  if (is_plain(text)) {
    char* at = grow(out, text.size() + 2);
    *at = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    return;
  }
  // Building a Json from the text lets the serializer apply its escapes and replace invalid UTF-8,
  // as a dump of a document holding this string would.
  serializer.dump(Json(text), false, false, 0);
}

}  // namespace quorvane::json_scalar_text
