// The closed-trade CSV "veltrix_trades.csv": one header line, then one line per
// closed position, CRLF line ends, fields quoted only when they must be.
//
// Both engines of an installation append to the same file: each line goes out
// in one write() on a descriptor opened with O_APPEND, and the header check and
// every append hold an flock on the file, so lines never interleave and two
// engines starting together write one header.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/model/records.h"

namespace quorvane {

inline constexpr const char* kTradeCsvName = "veltrix_trades.csv";

// The header line, CRLF included.
const std::string& trade_csv_header();

// One field: as is, or in double quotes (inner quotes doubled) when it holds
// a comma, a double quote, a CR or an LF.
std::string csv_field(std::string_view text);

// UTC "YYYY-MM-DDTHH:MM:SS[.ffffff]Z"; the fraction (microseconds) only when
// it is not zero.
std::string csv_time(double unix_seconds);

// `value` rounded to `places`, in its shortest round-trip form with a decimal
// point ("1.0", "0.1235").
std::string csv_real(double value, int places);

// What one closed-trade line records.
struct ClosedTradeRow {
  const Position& position;
  bool paper = true;  // mode "paper", else "live"
  std::string_view platform;
  std::string_view reason;
  double close_price = 0.0;
  double pnl = 0.0;
  double pnl_pct = 0.0;
  double closed_ts = 0.0;
};

// The line for one close, CRLF included.
std::string trade_csv_line(const ClosedTradeRow& row);

class TradeCsv {
 public:
  explicit TradeCsv(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // Creates the file with the header line when it is missing or empty.
  // Throws std::runtime_error when the file cannot be created or written.
  void ensure_header() const;

  // Appends one whole line (re-creating a deleted file without a header).
  // Throws std::runtime_error on failure.
  void append(std::string_view line) const;

  // Whether the file holds `line` (CRLF included) as one of its lines; false
  // when the file is missing. Throws std::runtime_error when it cannot be read.
  bool contains_line(std::string_view line) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane
