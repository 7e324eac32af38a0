// The engine's two JSON types. `Json` keeps an object's members in the order
// they were added: everything the engine writes (replies, files, events,
// records), whose member order is part of its form. `ReadJson` keeps them
// sorted by name: documents the engine only reads (the answers of outside
// services, feeds, its own files read back), where order does not matter and
// a lookup is faster.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvane {

using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

}  // namespace quorvane
