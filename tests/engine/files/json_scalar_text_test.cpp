// The scalars of the engine's JSON text writers: a text is copied between
// quotes exactly when the dump would copy it, whatever byte sits wherever,
// and numbers read as the dump writes them.
#include "engine/files/json_scalar_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

// Same reference form as the writers use: compact, no ASCII escaping, invalid UTF-8 replaced.
std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonScalarText, ATextIsPlainExactlyWhenTheDumpCopiesItAsItIs) {
  // Puts every byte value at every position of texts 1 to 19 bytes long. A text is plain only when
  // each byte is printable ASCII other than quote and backslash, and only then may it be copied
  // between quotes unchanged.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool plain = byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    for (std::size_t length = 1; length <= 19; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = c;
        SCOPED_TRACE(std::to_string(byte) + " at " + std::to_string(at) + " of " +
                     std::to_string(length));
        EXPECT_EQ(json_scalar_text::is_plain(text), plain);
        if (plain) {
          EXPECT_EQ('"' + text + '"', dumped(Json(text)));
        }
      }
    }
  }
  // The empty text holds no byte needing escape, so it counts as plain.
  EXPECT_TRUE(json_scalar_text::is_plain(""));
}

TEST(JsonScalarText, TextsAndNumbersReadAsTheDumpWritesThem) {
  std::string out;
  auto serializer = json_scalar_text::serializer_for(out);
  // Includes a tab, multi-byte characters and an invalid byte, which need the serializer's
  // escaping or replacement to match the dump.
  for (const std::string text : {"", "plain ticker KXA-B", "tab\there", "Ünïcödé ✅", "bad \xff"}) {
    out.clear();
    json_scalar_text::append_text(out, serializer, text);
    EXPECT_EQ(out, dumped(Json(text)));
  }
  // Covers negative zero, short decimals, large powers of ten, small and subnormal values, a long
  // fraction and the largest double; each text must equal the dump's exactly.
  for (const double number : {0.0, -0.0, 1.0, 0.1, 0.9, 9.9, 10000.0, 1e15, 1e16, 1e21, 1e-5,
                              5e-324, 1797542878.7514393, -42.5, 1.7976931348623157e308}) {
    out.clear();
    EXPECT_TRUE(json_scalar_text::append_number(out, number));
    EXPECT_EQ(out, dumped(Json(number)));
  }
  out.clear();
  // NaN appends null and returns false, telling the caller the value was not finite.
  EXPECT_FALSE(json_scalar_text::append_number(out, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(out, "null");
  // Both ends of the long long range are included; append_number's result is not checked for
  // integers.
  for (const long long number : {0LL, -1LL, 42LL, std::numeric_limits<long long>::min(),
                                 std::numeric_limits<long long>::max()}) {
    out.clear();
    json_scalar_text::append_number(out, number);
    EXPECT_EQ(out, dumped(Json(number)));
  }
}

}  // namespace
}  // namespace quorvane
