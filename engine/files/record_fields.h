// The members of a record the engine writes and reads back itself (a booking
// journal line, a close owed to the logs, the state file), given once as the
// record's form and used by its writer and its reader alike.
//
// A form is a callable `form(record, visit)` that calls `visit` once with the
// names and the members in their order in the JSON object:
//
//   constexpr auto kClose = [](auto& c, auto&& visit) {
//     visit("pnl", c.pnl, "wins", c.wins, "mode", mode(c.paper));
//   };
//   write_record(out, close, kClose);  // {"pnl": ..., "wins": ..., "mode": "paper"}
//   read_record(json, close, kClose);
//
// Reading checks each member for its kind: a missing or mistyped member throws
// std::runtime_error naming it ("missing reason", "shares is not a number"),
// so a damaged record is refused whole. A std::string reads as a text, a
// double as a finite number, a long long as a whole number, an int as a count
// (0 to 1,000,000,000) and a bool as true or false; a member that is none of
// these is wrapped (below) to say how it is written and read.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/files/json_out.h"
#include "engine/model/json.h"

namespace quorvane::record_fields {

const ReadJson& required(const ReadJson& record, const char* key);
double number(const ReadJson& record, const char* key);  // finite
long long whole(const ReadJson& record, const char* key);
int count(const ReadJson& record, const char* key);  // 0 to 1,000,000,000
std::string text(const ReadJson& record, const char* key);
bool flag(const ReadJson& record, const char* key);
const ReadJson& object_at(const ReadJson& record, const char* key);

// --- members that are not plain values ---------------------------------------------
// Each is wrapped where the form names it: visit("mode", mode(c.paper), ...).

enum class Wrap { kMode, kNotEmpty, kOmitIfEmpty, kWholeNumber, kObject, kList };
template <Wrap how, class Member, class Form = std::nullptr_t>
struct Wrapped {
  Member& member;
  Form form{};  // kObject, kList: the form of the records
};

// A member wrapped to be written and read `how`.
template <Wrap how>
inline constexpr auto wrap =
    [](auto& member) { return Wrapped<how, std::remove_reference_t<decltype(member)>>{member}; };
// A paper flag, written "paper" or "live".
inline constexpr auto mode = wrap<Wrap::kMode>;
// A text that must not be empty ("{key} is empty").
inline constexpr auto not_empty = wrap<Wrap::kNotEmpty>;
// A text left out when empty, and read as empty when missing.
inline constexpr auto omit_if_empty = wrap<Wrap::kOmitIfEmpty>;
// A whole number, refused as "{key} is not a whole number".
inline constexpr auto whole_number = wrap<Wrap::kWholeNumber>;
// A record of its own, an object of `form`.
template <class Record, class Form>
Wrapped<Wrap::kObject, Record, Form> object(Record& record, const Form& form) {
  return {record, form};
}
// A list of records, each an object of `form` (written only).
template <class Range, class Form>
Wrapped<Wrap::kList, const Range, Form> records(const Range& list, const Form& form) {
  return {list, form};
}

// --- writing --------------------------------------------------------------------

template <class Record, class Form>
void write_record(JsonOut& out, const Record& record, const Form& form);

inline void write_value(JsonOut& out, double value) { out.value(value); }
inline void write_value(JsonOut& out, long long value) { out.value(value); }
inline void write_value(JsonOut& out, int value) { out.value(value); }
inline void write_value(JsonOut& out, bool value) { out.value(value); }
inline void write_value(JsonOut& out, const std::string& value) { out.value(value); }
inline void write_value(JsonOut& out, const char* value) { out.value(value); }
inline void write_value(JsonOut& out, const Json& value) { out.value(value); }
inline void write_value(JsonOut& out, const std::vector<Json>& values) {
  out.begin_array();
  for (const Json& value : values) out.value(value);
  out.end_array();
}
template <Wrap how, class Member, class Form>
void write_value(JsonOut& out, const Wrapped<how, Member, Form>& wrapped) {
  if constexpr (how == Wrap::kMode) {
    out.value(wrapped.member ? "paper" : "live");
  } else if constexpr (how == Wrap::kObject) {
    write_record(out, wrapped.member, wrapped.form);
  } else if constexpr (how == Wrap::kList) {
    out.begin_array();
    for (const auto& record : wrapped.member) write_record(out, record, wrapped.form);
    out.end_array();
  } else {
    out.value(wrapped.member);
  }
}

template <class Value>
void write_member(JsonOut& out, const char* name, const Value& value) {
  out.key(name);
  write_value(out, value);
}
template <class Text>
void write_member(JsonOut& out, const char* name, const Wrapped<Wrap::kOmitIfEmpty, Text>& text) {
  if (text.member.empty()) return;
  out.key(name);
  out.value(text.member);
}

inline void write_members(JsonOut&) {}
// Writes name, value, name, value, ... as members of the object being written.
template <class Value, class... Rest>
void write_members(JsonOut& out, const char* name, const Value& value, const Rest&... rest) {
  write_member(out, name, value);
  write_members(out, rest...);
}

template <class Record, class Form>
void write_record(JsonOut& out, const Record& record, const Form& form) {
  out.begin_object();
  form(record, [&out](const auto&... members) { write_members(out, members...); });
  out.end_object();
}

// --- the values of a record as one text --------------------------------------------
// Each value's bytes (a text's with its length first): equal exactly when the
// records' members are, so that it keys what depends on them alone (a
// record's kept text, text_memo.h).

template <class Record, class Form>
void append_values(std::string& key, const Record& record, const Form& form);

template <class Number>
requires std::is_arithmetic_v<Number>
void append_value(std::string& key, Number value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
inline void append_value(std::string& key, std::string_view text) {
  append_value(key, text.size());
  key += text;
}
inline void append_value(std::string& key, const std::string& text) {
  append_value(key, std::string_view(text));
}
template <Wrap how, class Member, class Form>
void append_value(std::string& key, const Wrapped<how, Member, Form>& wrapped) {
  if constexpr (how == Wrap::kObject) {
    append_values(key, wrapped.member, wrapped.form);
  } else if constexpr (how == Wrap::kList) {
    append_value(key, wrapped.member.size());
    for (const auto& record : wrapped.member) append_values(key, record, wrapped.form);
  } else {
    append_value(key, wrapped.member);
  }
}

// A whole Json: each value's kind and bytes, objects and lists with their
// size, members with their names, in order.
void append_value(std::string& key, const Json& json);

inline void append_members(std::string&) {}
template <class Value, class... Rest>
void append_members(std::string& key, const char*, const Value& value, const Rest&... rest) {
  append_value(key, value);
  append_members(key, rest...);
}

template <class Record, class Form>
void append_values(std::string& key, const Record& record, const Form& form) {
  form(record, [&key](const auto&... members) { append_members(key, members...); });
}

// --- reading --------------------------------------------------------------------

template <class Record, class Form>
void read_record(const ReadJson& json, Record& record, const Form& form);

inline void read_value(const ReadJson& json, const char* key, std::string& value) {
  value = text(json, key);
}
inline void read_value(const ReadJson& json, const char* key, double& value) {
  value = number(json, key);
}
inline void read_value(const ReadJson& json, const char* key, long long& value) {
  value = whole(json, key);
}
inline void read_value(const ReadJson& json, const char* key, int& value) {
  value = count(json, key);
}
inline void read_value(const ReadJson& json, const char* key, bool& value) {
  value = flag(json, key);
}
bool read_paper_mode(const ReadJson& json, const char* key);
long long read_whole_number(const ReadJson& json, const char* key);
template <Wrap how, class Member, class Form>
void read_value(const ReadJson& json, const char* key, const Wrapped<how, Member, Form>& wrapped) {
  static_assert(how != Wrap::kList, "a list of records is written only");
  if constexpr (how == Wrap::kMode) {
    wrapped.member = read_paper_mode(json, key);
  } else if constexpr (how == Wrap::kNotEmpty) {
    wrapped.member = text(json, key);
    if (wrapped.member.empty()) throw std::runtime_error(std::string(key) + " is empty");
  } else if constexpr (how == Wrap::kOmitIfEmpty) {
    wrapped.member = json.contains(key) ? text(json, key) : std::string();
  } else if constexpr (how == Wrap::kWholeNumber) {
    wrapped.member = read_whole_number(json, key);
  } else {
    read_record(object_at(json, key), wrapped.member, wrapped.form);
  }
}

inline void read_members(const ReadJson&) {}
// Reads name, member, name, member, ... in their order.
template <class Member, class... Rest>
void read_members(const ReadJson& json, const char* name, Member&& member, Rest&&... rest) {
  read_value(json, name, member);
  read_members(json, rest...);
}

template <class Record, class Form>
void read_record(const ReadJson& json, Record& record, const Form& form) {
  form(record, [&json](auto&&... members) { read_members(json, members...); });
}

}  // namespace quorvane::record_fields
