/*
 * Reads and writes the legal-acceptance record in the data directory. Writing builds fixed text
 * around the current Unix time and replaces the file in one step. Reading parses the file without
 * throwing, and both the yes/no check and the status object go through the same accepted_version
 * comparison.
 */
#include "desktop/legal/legal_record.h"

#include <fmt/format.h>

#include "desktop/base/file_replace.h"
#include "desktop/base/file_text.h"
#include "desktop/base/unix_now.h"

namespace marrowind {
namespace {

constexpr const char* kNote =
    "Recorded by the Quorvane desktop app when the customer accepted the licence and risk "
    "disclosure before enabling live trading.";

// The record parsed, or a discarded value when it can't be read or parsed.
nlohmann::json read_record(const std::filesystem::path& data_dir) {
  const auto text = read_file_bytes(data_dir / kLegalRecordFile);
  // A missing or unreadable file gives the same discarded value as unparseable text.
  if (!text) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(*text, nullptr, false);
}

const nlohmann::json* member(const nlohmann::json& record, const char* key) {
  // Anything that is not an object, such as an array, a bare string or a discarded value, has no
  // members here.
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

bool accepts_current_terms(const nlohmann::json& record) {
  const nlohmann::json* version = member(record, "accepted_version");
  // Only an exact string match counts; a number or another date string does not.
  return version != nullptr && version->is_string() &&
         version->get_ref<const std::string&>() == kCurrentLegalVersion;
}

}  // namespace

// The version and the note go through json dump so they come out quoted and escaped; doubled
// braces are literal braces for fmt.
std::string legal_record_text(std::uint64_t accepted_at) {
  // The layout is fixed byte for byte, so it is written out rather than left
  // to a serialiser's defaults.
  return fmt::format(
      "{{\n"
      "  \"accepted_at\": {},\n"
      "  \"accepted_version\": {},\n"
      "  \"documents\": [\n"
      "    \"EULA.md\",\n"
      "    \"RISK.md\"\n"
      "  ],\n"
      "  \"note\": {}\n"
      "}}",
      accepted_at, nlohmann::json(kCurrentLegalVersion).dump(), nlohmann::json(kNote).dump());
}

std::optional<std::string> record_legal_acceptance(const std::filesystem::path& data_dir) {
  // The time is taken at the call, so the record shows when this write happened.
  return replace_file(data_dir / kLegalRecordFile, legal_record_text(unix_now()));
}

bool legal_accepted(const std::filesystem::path& data_dir) {
  return accepts_current_terms(read_record(data_dir));
}

nlohmann::ordered_json legal_status(const std::filesystem::path& data_dir) {
  const nlohmann::json record = read_record(data_dir);
  const nlohmann::json* version = member(record, "accepted_version");
  const nlohmann::json* at = member(record, "accepted_at");

  nlohmann::ordered_json status;
  status["accepted"] = accepts_current_terms(record);
  // A stored version that is not a string shows as null, and accepted is then false.
  status["accepted_version"] = version != nullptr && version->is_string() ? *version : nullptr;
  // Unsigned: no sign, no fraction, no exponent, and within 64 bits.
  status["accepted_at"] = at != nullptr && at->is_number_unsigned() ? *at : nullptr;
  // The build's version is reported whether or not any record exists.
  status["current_version"] = kCurrentLegalVersion;
  return status;
}

}  // namespace marrowind
