#include "tests/support/engine_files_view.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/db_rows.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

std::optional<nlohmann::json> read_state_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) throw std::runtime_error("unclosed quote in CSV line: " + line);
  return fields;
}

TradeCsvRows read_trade_csv(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  TradeCsvRows out;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      throw std::runtime_error("CSV line without its CRLF: " + text.substr(start));
    }
    auto fields = csv_fields(text.substr(start, end - start));
    if (first) {
      out.header = std::move(fields);
      first = false;
    } else {
      if (fields.size() != out.header.size()) {
        throw std::runtime_error("CSV line with " + std::to_string(fields.size()) +
                                 " fields: " + text.substr(start, end - start));
      }
      out.rows.push_back(std::move(fields));
    }
    start = end + 2;
  }
  return out;
}

std::vector<FillRow> read_fill_rows(const std::string& db_path) {
  std::vector<FillRow> out;
  for (const Row& r : db_rows(db_path,
                              "SELECT f.signal_id, s.market_id, f.closed_ts IS NOT NULL, "
                              "coalesce(f.close_reason, '') FROM fills f LEFT JOIN signals s "
                              "ON s.id = f.signal_id ORDER BY f.id")) {
    out.push_back({std::stoll(r[0]), r[1], r[2] == "1", r[3]});
  }
  return out;
}

}  // namespace quorvane::testing
