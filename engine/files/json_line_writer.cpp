/*
 * Writes compact JSON into a caller's string as the calls arrive, with no spaces around ':' or
 * ','. level_empty_ keeps one flag for each open object or array. begin_value runs before each
 * key, scalar and nested level, and uses that flag to decide whether a comma is due; after_key_
 * suppresses the comma for the value that follows a key.
 */
#include "engine/files/json_line_writer.h"

#include "engine/files/json_document_walk.h"

namespace quorvane {

JsonLineWriter::JsonLineWriter(std::string& out)
    : out_(out), serializer_(json_scalar_text::serializer_for(out)) {}

// A comma before every value of a level but its first; none after a key.
void JsonLineWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (level_empty_.empty()) return;
  // The first value of a level writes no comma and clears the flag, so the second and later values
  // each get one, as in [1,2,3].
  if (!level_empty_.back()) out_ += ',';
  level_empty_.back() = false;
}

void JsonLineWriter::begin_level(char open) {
  begin_value();
  out_ += open;
  level_empty_.push_back(true);
}

void JsonLineWriter::end_level(char close) {
  level_empty_.pop_back();
  out_ += close;
}

void JsonLineWriter::key(std::string_view name) {
  begin_value();
  json_scalar_text::append_text(out_, serializer_, name);
  out_ += ':';
  after_key_ = true;
}

void JsonLineWriter::value(double number) {
  begin_value();
  // finite_ never turns back to true, so one non-finite number anywhere marks the whole output.
  if (!json_scalar_text::append_number(out_, number)) finite_ = false;
}

void JsonLineWriter::value(long long number) {
  begin_value();
  json_scalar_text::append_number(out_, number);
}

void JsonLineWriter::value(bool flag) {
  begin_value();
  out_ += flag ? "true" : "false";
}

void JsonLineWriter::value(std::string_view text) {
  begin_value();
  json_scalar_text::append_text(out_, serializer_, text);
}

void JsonLineWriter::value(const Json& json) {
  walk_json_document(json, *this, [this](const Json& other) {
    begin_value();
    serializer_.dump(other, false, false, 0);
  });
}

}  // namespace quorvane
