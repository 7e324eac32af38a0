#include "engine/files/pretty_json_writer.h"

#include <cstring>

#include "engine/files/json_document_walk.h"

namespace quorvane {

PrettyJsonWriter::PrettyJsonWriter(std::string& out, unsigned indent)
    : PrettyJsonWriter(out, indent, 0) {}

PrettyJsonWriter::PrettyJsonWriter(std::string& out, unsigned indent, unsigned depth)
    : out_(out),
      indent_(indent),
      base_depth_(depth),
      serializer_(json_scalar_text::serializer_for(out)) {}

// The separator and indentation before a value: none after a key or at the
// top, a new line for the first element of a level, ",\n" for the others.
void PrettyJsonWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  write_break(json_scalar_text::grow(out_, break_size()));
}

// The size of the separator and indentation before a value of the innermost
// level, and writing them (a value of it follows).
std::size_t PrettyJsonWriter::break_size() const {
  return (levels_.back().empty ? 1 : 2) + depth() * indent_;
}

char* PrettyJsonWriter::write_break(char* at) {
  Level& level = levels_.back();
  if (!level.empty) *at++ = ',';
  *at++ = '\n';
  level.empty = false;
  const std::size_t spaces = depth() * indent_;
  std::memset(at, ' ', spaces);
  return at + spaces;
}

void PrettyJsonWriter::begin_level(char open, bool object) {
  begin_value();
  out_ += open;
  levels_.push_back({object, true});
}

// An empty object or array is written "{}" or "[]"; any other closes on a line
// of its own.
void PrettyJsonWriter::end_level(char close) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(depth() * indent_, ' ');
  }
  out_ += close;
}

void PrettyJsonWriter::key(std::string_view name) {
  if (!after_key_ && !levels_.empty() && json_scalar_text::is_plain(name)) {
    // The separator, the indentation and "name": written at once.
    char* at = write_break(json_scalar_text::grow(out_, break_size() + name.size() + 4));
    *at++ = '"';
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    std::memcpy(at, "\": ", 3);
  } else {
    begin_value();
    json_scalar_text::append_text(out_, serializer_, name);
    out_ += ": ";
  }
  after_key_ = true;
}

void PrettyJsonWriter::value(double number) {
  begin_value();
  if (!json_scalar_text::append_number(out_, number)) finite_ = false;
}

void PrettyJsonWriter::value(long long number) {
  begin_value();
  json_scalar_text::append_number(out_, number);
}

void PrettyJsonWriter::value(bool flag) {
  begin_value();
  out_ += flag ? "true" : "false";
}

void PrettyJsonWriter::value(std::string_view text) {
  begin_value();
  json_scalar_text::append_text(out_, serializer_, text);
}

void PrettyJsonWriter::value(const Json& json) {
  walk_json_document(json, *this, [this](const Json& other) {
    begin_value();
    serializer_.dump(other, true, false, indent_, depth() * indent_);
  });
}

void PrettyJsonWriter::value_text(std::string_view text, bool finite) {
  begin_value();
  out_ += text;
  if (!finite) finite_ = false;
}

}  // namespace quorvane
