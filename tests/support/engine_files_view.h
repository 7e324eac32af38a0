// The files a paper engine leaves in its data directory, read the way a
// black-box test checks them: the state file with its booking journal, the
// closed-trade CSV (split into fields, quotes undone) and the fill rows of the
// signal database.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

// The state file as a restart reads it: the file at `path` with the bookings
// its journal ("<path>.journal") holds after it laid over it (balance and
// counters, held positions, and each journalled close under "pending_closes",
// since its rows may be missing). Nothing while neither is there, or while the
// state file does not parse.
std::optional<nlohmann::json> read_state_file(const std::filesystem::path& path);

// The fields of one CSV line (without its CRLF); throws std::runtime_error on
// a malformed quote.
std::vector<std::string> csv_fields(const std::string& line);

// The closed-trade CSV: its header fields and data rows. Throws
// std::runtime_error, naming the line, when a line is not whole.
struct TradeCsvRows {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};
TradeCsvRows read_trade_csv(const std::filesystem::path& path);

// One fill row with its signal's market.
struct FillRow {
  long long signal_id = 0;
  std::string market_id;
  bool closed = false;
  std::string close_reason;  // "" while open
};
std::vector<FillRow> read_fill_rows(const std::string& db_path);

}  // namespace quorvane::testing
