#include "engine/credentials/masked_status.h"

#include "engine/base/text.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {
constexpr const char* kBullet = "\xE2\x80\xA2";  // U+2022

std::string bullets(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kBullet;
  return out;
}

// The last `count` code points of UTF-8 `text`.
std::string last_code_points(const std::string& text, std::size_t count) {
  const std::size_t total = code_point_count(text);
  if (total <= count) return text;
  const std::size_t head = first_code_points(text, total - count).size();
  return text.substr(head);
}
}  // namespace

Json MaskedStatus::to_json() const {
  Json out = Json::object();
  out["configured"] = configured;
  out["api_key_id_masked"] = api_key_id_masked ? Json(*api_key_id_masked) : Json();
  out["backend"] = backend;
  out["backend_label"] = backend_label;
  out["source"] = source;
  return out;
}

std::string mask_key_id(std::string_view key_id) {
  const std::string id = trim(key_id);
  const std::size_t length = code_point_count(id);
  if (length <= 8) return bullets(length);
  return first_code_points(id, 4) + bullets(6) + last_code_points(id, 4);
}

std::string backend_label_for(std::string_view backend) {
  if (backend == "keychain") {
#ifdef _WIN32
    return "Windows Credential Manager";
#else
    return "your OS keychain";
#endif
  }
  return "a protected file on this computer";
}

}  // namespace quorvane
