// The scalars of JSON text as nlohmann's dump writes them (numbers, texts with
// invalid UTF-8 replaced), for the writers that give its text without building
// a document (PrettyJsonWriter, JsonLineWriter).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/model/json.h"

namespace quorvane::json_scalar_text {

// The dump's own text writer, appending to one string.
using Serializer = nlohmann::detail::serializer<Json>;
Serializer serializer_for(std::string& out);

// Appends `number` as the dump writes it (shortest round trip, "1.0" for a whole
// value); a number that is not finite is written null and returns false.
bool append_number(std::string& out, double number);
void append_number(std::string& out, long long number);
void append_number(std::string& out, unsigned long long number);

// Text the dump copies unchanged between its quotes: printable ASCII without
// '"' or '\\'.
bool is_plain(std::string_view text);

// Makes room for `count` more bytes at the end of `out`, to be written there.
char* grow(std::string& out, std::size_t count);

// Appends `text` quoted and escaped; `serializer` (appending to `out`) writes
// the texts that need more than quotes.
void append_text(std::string& out, Serializer& serializer, std::string_view text);

}  // namespace quorvane::json_scalar_text
