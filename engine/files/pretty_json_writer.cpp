#include "engine/files/pretty_json_writer.h"

#include "engine/files/json_document_walk.h"

namespace quorvane {

PrettyJsonWriter::PrettyJsonWriter(std::string& out, unsigned indent)
    : out_(out), indent_(indent), serializer_(json_scalar_text::serializer_for(out)) {}

// The separator and indentation before a value: none after a key or at the
// top, a new line for the first element of a level, ",\n" for the others.
void PrettyJsonWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  out_ += level.empty ? "\n" : ",\n";
  level.empty = false;
  out_.append(levels_.size() * indent_, ' ');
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
    out_.append(levels_.size() * indent_, ' ');
  }
  out_ += close;
}

void PrettyJsonWriter::key(std::string_view name) {
  begin_value();
  json_scalar_text::append_text(out_, serializer_, name);
  out_ += ": ";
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
    serializer_.dump(other, true, false, indent_, static_cast<unsigned>(levels_.size()) * indent_);
  });
}

}  // namespace quorvane
