// The record that the user accepted the licence ("EULA.md") and the risk
// disclosure ("RISK.md") on this computer: "legal_acceptance.json" in the data
// directory. It gates the live engine; the simulation is never gated. Only its
// "accepted_version" decides: a record counts when that is exactly the
// version of the terms this build carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

// The version of the licence and risk disclosure this build asks for (their
// effective date). Changing it asks every user again.
inline constexpr std::string_view kCurrentLegalVersion = "2026-09-06";

inline constexpr const char* kLegalRecordFile = "legal_acceptance.json";

// The record's file content for an acceptance at `accepted_at` (Unix seconds):
// the four members in alphabetical order, two-space indentation, no line feed
// at the end.
std::string legal_record_text(std::uint64_t accepted_at);

// Writes the record for now. It replaces the earlier one in one step (a
// reader meets the old record or the new one, and a failed write keeps the
// old one). Nothing on success; else the system's error text.
std::optional<std::string> record_legal_acceptance(const std::filesystem::path& data_dir);

// The record reads as JSON and its "accepted_version" is the current version.
bool legal_accepted(const std::filesystem::path& data_dir);

// {accepted, accepted_version, accepted_at, current_version}: the stored
// version when it is a string, the stored time when it is an unsigned
// integer, else null.
nlohmann::ordered_json legal_status(const std::filesystem::path& data_dir);

}  // namespace marrowind
