// The simulation's starting balance in the file "paper_balance": its text
// (written by the simulation reset), and the "--balance" argument read from
// it, or nothing when the engine should use its default.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

inline constexpr const char* kPaperBalanceFile = "paper_balance";

// `value` (finite) as the shortest plain decimal that reads back as the same
// value, without an exponent or a fraction of zeros: 1000, 250.5, 0.1.
std::string balance_text(double value);

// A decimal number (sign, fraction and exponent allowed; no hex, "inf" or
// "nan") between white space that is finite and above zero, written as the
// shortest plain decimal that reads back as the same value: "1000", "250.5".
std::optional<std::string> balance_argument(std::string_view file_text);

// balance_argument of "paper_balance" in the data directory, when readable.
std::optional<std::string> read_paper_balance(const std::filesystem::path& data_dir);

}  // namespace marrowind
