#include "engine/files/pretty_json_writer.h"

#include <cmath>

#include "engine/files/json_file.h"

namespace quorvane {

namespace {

// Text the dump copies unchanged: printable ASCII without quote or backslash.
bool is_plain(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

PrettyJsonWriter::PrettyJsonWriter(std::string& out, unsigned indent)
    : out_(out),
      indent_(indent),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                  Json::error_handler_t::replace) {}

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
  escaped(name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonWriter::value(double number) {
  begin_value();
  if (!std::isfinite(number)) finite_ = false;
  dump(Json(number));
}

void PrettyJsonWriter::value(long long number) {
  begin_value();
  dump(Json(number));
}

void PrettyJsonWriter::value(bool flag) {
  begin_value();
  out_ += flag ? "true" : "false";
}

void PrettyJsonWriter::value(std::string_view text) {
  begin_value();
  escaped(text);
}

void PrettyJsonWriter::value(const Json& json) {
  begin_value();
  if (non_finite_member(json)) finite_ = false;
  dump(json);
}

void PrettyJsonWriter::escaped(std::string_view text) {
  if (is_plain(text)) {
    out_ += '"';
    out_ += text;
    out_ += '"';
  } else {
    dump(Json(text));
  }
}

void PrettyJsonWriter::dump(const Json& json) {
  serializer_.dump(json, true, false, indent_, static_cast<unsigned>(levels_.size()) * indent_);
}

}  // namespace quorvane
