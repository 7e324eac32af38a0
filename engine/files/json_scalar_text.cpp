#include "engine/files/json_scalar_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvane::json_scalar_text {

namespace {

// Text the dump copies unchanged: printable ASCII without quote or backslash.
bool is_plain(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class Integer>
void append_integer(std::string& out, Integer number) {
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
    out += '"';
    out += text;
    out += '"';
    return;
  }
  serializer.dump(Json(text), false, false, 0);
}

}  // namespace quorvane::json_scalar_text
