// The simulation's starting balance from the file "paper_balance": the
// "--balance" argument text, or nothing when the engine should use its
// default.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

// A decimal number (sign, fraction and exponent allowed; no hex, "inf" or
// "nan") between white space that is finite and above zero, written as the
// shortest plain decimal that reads back as the same value: "1000", "250.5".
std::optional<std::string> balance_argument(std::string_view file_text);

// balance_argument of "paper_balance" in the data directory, when readable.
std::optional<std::string> read_paper_balance(const std::filesystem::path& data_dir);

}  // namespace marrowind
