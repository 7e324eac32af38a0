// Writes a `Json` through a JsonOut writer, member by member, as if its
// writer had been given the document's values one by one.
#pragma once

#include <string>

#include "engine/files/json_out.h"
#include "engine/model/json.h"

namespace quorvane {

// `other` writes each value that has no typed call of its own (null, an
// unsigned number) as the dump does.
template <class Other>
void walk_json_document(const Json& json, JsonOut& out, Other&& other) {
  switch (json.type()) {
    case Json::value_t::object:
      out.begin_object();
      for (auto member = json.begin(); member != json.end(); ++member) {
        out.key(member.key());
        walk_json_document(*member, out, other);
      }
      out.end_object();
      return;
    case Json::value_t::array:
      out.begin_array();
      for (const Json& element : json) walk_json_document(element, out, other);
      out.end_array();
      return;
    case Json::value_t::string:
      out.value(json.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out.value(json.get<bool>());
      return;
    case Json::value_t::number_integer:
      out.value(json.get<long long>());
      return;
    case Json::value_t::number_float:
      out.value(json.get<double>());
      return;
    default:
      other(json);
      return;
  }
}

}  // namespace quorvane
