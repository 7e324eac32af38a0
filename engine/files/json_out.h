// A JSON document written member by member, whatever it becomes: indented
// text (PrettyJsonWriter, pretty_json_writer.h), text on one line
// (JsonLineWriter, json_line_writer.h) or a `Json` (JsonTreeWriter,
// json_tree_writer.h). A record written through JsonOut has one writer for
// all (record_fields.h).
#pragma once

#include <string>
#include <string_view>

#include "engine/model/json.h"

namespace quorvane {

class JsonOut {
 public:
  virtual ~JsonOut() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // The name of the object member whose value comes next.
  virtual void key(std::string_view name) = 0;

  virtual void value(double number) = 0;
  virtual void value(long long number) = 0;
  virtual void value(bool flag) = 0;
  virtual void value(std::string_view text) = 0;
  virtual void value(const Json& json) = 0;
  void value(int number) { value(static_cast<long long>(number)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
};

}  // namespace quorvane
