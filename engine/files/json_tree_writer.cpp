#include "engine/files/json_tree_writer.h"

#include <utility>

namespace quorvane {

// An open object or array is only ever added to after everything inside it is
// ended, so the pointers to the open ones stay valid.
Json& JsonTreeWriter::place(Json json) {
  if (open_.empty()) return document_ = std::move(json);
  Json& parent = *open_.back();
  if (parent.is_object()) return parent[key_] = std::move(json);
  parent.push_back(std::move(json));
  return parent.back();
}

void JsonTreeWriter::begin_object() { open_.push_back(&place(Json::object())); }

void JsonTreeWriter::begin_array() { open_.push_back(&place(Json::array())); }

}  // namespace quorvane
