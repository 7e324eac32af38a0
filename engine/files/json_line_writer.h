// Writes JSON text on one line member by member, byte for byte what dumping
// the same document as a `Json` (dump(), invalid UTF-8 replaced) gives: the
// booking journal's records, written without building their documents.
//
// Numbers that are not finite are written as null, as the dump does; finite()
// then turns false, and a caller that must refuse such a document builds it
// (JsonTreeWriter) to say where the value is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/files/json_out.h"
#include "engine/files/json_scalar_text.h"

namespace quorvane {

class JsonLineWriter final : public JsonOut {
 public:
  using JsonOut::value;

  // Appends to `out`.
  explicit JsonLineWriter(std::string& out);

  void begin_object() override { begin_level('{'); }
  void end_object() override { end_level('}'); }
  void begin_array() override { begin_level('['); }
  void end_array() override { end_level(']'); }
  void key(std::string_view name) override;

  void value(double number) override;
  void value(long long number) override;
  void value(bool flag) override;
  void value(std::string_view text) override;
  void value(const Json& json) override;

  bool finite() const { return finite_; }

 private:
  void begin_value();
  void begin_level(char open);
  void end_level(char close);

  std::string& out_;
  json_scalar_text::Serializer serializer_;
  std::vector<bool> level_empty_;  // per open object or array, innermost last
  bool after_key_ = false;
  bool finite_ = true;
};

}  // namespace quorvane
