// Writes indented JSON text member by member, byte for byte what dumping the
// same document as a `Json` (dump(indent), invalid UTF-8 replaced) gives, so
// that a large file of a known shape is written without building its document
// first.
//
// Numbers that are not finite are written as null, as the dump does; finite()
// then turns false, and a caller that must refuse such a document builds it
// (JsonTreeWriter) and lets dump_finite_json say where the value is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/files/json_out.h"
#include "engine/files/json_scalar_text.h"

namespace quorvane {

class PrettyJsonWriter final : public JsonOut {
 public:
  using JsonOut::value;

  // Appends to `out`, each level indented by `indent` spaces.
  explicit PrettyJsonWriter(std::string& out, unsigned indent = 2);
  // Appends one value as it is written `depth` levels deep in a document.
  PrettyJsonWriter(std::string& out, unsigned indent, unsigned depth);

  void begin_object() override { begin_level('{', true); }
  void end_object() override { end_level('}'); }
  void begin_array() override { begin_level('[', false); }
  void end_array() override { end_level(']'); }
  void key(std::string_view name) override;

  void value(double number) override;
  void value(long long number) override;
  void value(bool flag) override;
  void value(std::string_view text) override;
  void value(const Json& json) override;

  bool finite() const { return finite_; }

  unsigned indent() const { return indent_; }
  // How deep the next value is written.
  unsigned depth() const { return base_depth_ + static_cast<unsigned>(levels_.size()); }
  // Puts the text of a value, as a writer at this depth wrote it, in the
  // place of the next value; `finite`: whether its numbers all were.
  void value_text(std::string_view text, bool finite = true);

 private:
  void begin_value();
  std::size_t break_size() const;
  char* write_break(char* at);
  void begin_level(char open, bool object);
  void end_level(char close);

  struct Level {
    bool object;
    bool empty;
  };

  std::string& out_;
  unsigned indent_;
  unsigned base_depth_ = 0;  // of the value written
  json_scalar_text::Serializer serializer_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool finite_ = true;
};

}  // namespace quorvane
