// Writes indented JSON text member by member, byte for byte what dumping the
// same document as a `Json` (dump(indent), invalid UTF-8 replaced) gives, so
// that a large file of a known shape is written without building its document
// first.
//
// Numbers that are not finite are written as null, as the dump does; finite()
// then turns false, and a caller that must refuse such a document builds it
// and lets dump_finite_json say where the value is.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class PrettyJsonWriter {
 public:
  // Appends to `out`, each level indented by `indent` spaces.
  explicit PrettyJsonWriter(std::string& out, unsigned indent = 2);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the object member whose value comes next.
  void key(std::string_view name);

  void value(double number);
  void value(long long number);
  void value(int number) { value(static_cast<long long>(number)); }
  void value(bool flag);
  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(const nlohmann::ordered_json& json);

  bool finite() const { return finite_; }

 private:
  void begin_value();
  void escaped(std::string_view text);
  void dump(const nlohmann::ordered_json& json);

  struct Level {
    bool object;
    bool empty;
  };

  std::string& out_;
  unsigned indent_;
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool finite_ = true;
};

}  // namespace quorvane
