// Builds a `Json` member by member, in the order written: the document a
// JsonOut writer describes, for a caller that needs it whole (a journal
// record, or the state file's document when a value in it is not finite).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/files/json_out.h"

namespace quorvane {

class JsonTreeWriter final : public JsonOut {
 public:
  using JsonOut::value;

  void begin_object() override;
  void end_object() override { open_.pop_back(); }
  void begin_array() override;
  void end_array() override { open_.pop_back(); }
  void key(std::string_view name) override { key_ = name; }

  void value(double number) override { place(Json(number)); }
  void value(long long number) override { place(Json(number)); }
  void value(bool flag) override { place(Json(flag)); }
  void value(std::string_view text) override { place(Json(text)); }
  void value(const Json& json) override { place(json); }

  // What was written; whole once the outermost object or array is ended.
  Json& document() { return document_; }

 private:
  // Puts `json` where the next value goes and returns where it went.
  Json& place(Json json);

  Json document_;
  std::vector<Json*> open_;  // the objects and arrays being written, innermost last
  std::string key_;
};

}  // namespace quorvane
