/*
 * Reads the engine's output files the way a test checks them: the state file rebuilt as a restart
 * would see it, the trade CSV split into fields, and the fill rows joined to their signals'
 * markets. read_state_file parses the JSON state, then reads the booking journal beside it. Only
 * when the journal's header names the same timestamp the file carries does it replay each record
 * into the document through lay_over. The CSV reader requires a CRLF after every line and the
 * header's field count on every row. Fill rows come through db_rows on a read-only connection.
 */
#include "tests/support/engine_files_view.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/files/booking_journal.h"
#include "engine/files/bookings.h"
#include "tests/support/db_rows.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

namespace {

using nlohmann::json;

// A held position as the state file lists it.
json position_row(const Position& p) {
  return {{"market_id", p.market_id},     {"question", p.question},
          {"token_id", p.token_id},       {"side", p.side},
          {"entry_price", p.entry_price}, {"fair_price", p.fair_price},
          {"shares", p.shares},           {"cost", p.cost},
          {"entry_fee", p.entry_fee},     {"entry_time", p.entry_time},
          {"source", p.source},           {"signal_id", p.signal_id}};
}

// A row matches when market, side and the exact entry_time agree. Checking contains first means a
// row without entry_time never matches, instead of being read through operator[] on a const
// document.
bool same_key(const json& row, const Position& p) {
  return row.value("market_id", "") == p.market_id && row.value("side", "") == p.side &&
         row.contains("entry_time") && row["entry_time"].get<double>() == p.entry_time;
}

void lay_over(json& doc, const Booking& b) {
  // Sell bookings return before touching anything, so they change neither the ledger figures nor
  // the held positions.
  if (b.kind == Booking::Kind::kSell || b.kind == Booking::Kind::kSellEnded) return;
  // The ledger figures are assigned, not added, so after a replay the balance and counters are
  // those of the last applied record.
  doc["balance"] = b.ledger.balance;
  doc["bank"] = b.ledger.bank;
  doc["harvests"] = b.ledger.harvests;
  doc["total_trades"] = b.ledger.total_trades;
  doc["wins"] = b.ledger.wins;
  doc["losses"] = b.ledger.losses;
  doc["realized_pnl"] = b.ledger.realized_pnl;
  json& held = doc["open_positions"];
  // A document whose open_positions is missing or not an array, e.g. one built from a journal
  // alone, gets an empty array before the search.
  if (!held.is_array()) held = json::array();
  // A close identifies its position through the closed trade; buys and partials identify it
  // through their own position.
  const Position& subject = b.kind == Booking::Kind::kClose ? b.close.trade : b.position;
  auto it = std::find_if(held.begin(), held.end(),
                         [&](const json& row) { return same_key(row, subject); });
  switch (b.kind) {
    case Booking::Kind::kBuy:
      // A buy whose key is already listed is left alone, so replaying the same buy twice lists it
      // once.
      if (it == held.end()) held.push_back(position_row(b.position));
      break;
    case Booking::Kind::kPartial:
      // A partial replaces the listed row with the new figures, or adds the row when none matches.
      if (it != held.end()) {
        *it = position_row(b.position);
      } else {
        held.push_back(position_row(b.position));
      }
      break;
    case Booking::Kind::kClose:
      if (it != held.end()) held.erase(it);
      // The booked close is dumped and parsed back, which converts it into this document's json
      // type. On the first push, pending_closes turns from null into an array.
      doc["pending_closes"].push_back(json::parse(booked_close_json(b.close).dump()));
      break;
    default:
      break;
  }
}

}  // namespace

// A missing or unreadable state file leaves doc empty. A file that exists but does not parse
// returns nothing at once, without looking at the journal.
std::optional<nlohmann::json> read_state_file(const std::filesystem::path& path) {
  std::optional<json> doc;
  if (std::ifstream in{path, std::ios::binary}) {
    std::stringstream text;
    text << in.rdbuf();
    json parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    doc = std::move(parsed);
  }
  std::filesystem::path journal_path = path;
  // The journal path appends ".journal" to the whole file name, e.g. state.json becomes
  // state.json.journal.
  journal_path += ".journal";
  const JournalContents journal = read_booking_journal(journal_path);
  std::optional<double> after;
  // after stays unset when there is no file or its timestamp is not a number. In that case only a
  // journal whose own after is also unset can apply.
  if (doc && doc->contains("timestamp") && (*doc)["timestamp"].is_number())
    after = (*doc)["timestamp"].get<double>();
  // The journal is used only with a header, records, and an after equal to this file's timestamp.
  // For example, a file with timestamp 100 and a journal written after 99 returns the file alone.
  if (!journal.header || journal.after != after || journal.records.empty()) return doc;
  // With no state file but a matching journal, the replay starts from a document holding only an
  // empty position list.
  if (!doc) doc = json{{"open_positions", json::array()}};
  // Records are applied in journal order, so later bookings overwrite the ledger set by earlier
  // ones.
  for (const json& record : journal.records) lay_over(*doc, booking_from_json(record));
  return doc;
}

std::vector<std::string> csv_fields(const std::string& line) {
  // The list starts with one empty field, so an empty line yields one empty field and a trailing
  // comma yields an empty last field.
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
    // Every line, the last one included, must end in CRLF. A bare LF stays inside the line, and
    // text after the last CRLF throws.
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      throw std::runtime_error("CSV line without its CRLF: " + text.substr(start));
    }
    auto fields = csv_fields(text.substr(start, end - start));
    // The first line is always taken as the header. An empty file gives an empty header and no
    // rows.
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
    // Skips the two bytes of the CRLF to reach the next line.
    start = end + 2;
  }
  return out;
}

std::vector<FillRow> read_fill_rows(const std::string& db_path) {
  std::vector<FillRow> out;
  // The LEFT JOIN keeps fills whose signal row is gone; their market_id reads as "NULL". The
  // closed test reads as "1" or "0", and rows come in fill id order.
  for (const Row& r : db_rows(db_path,
                              "SELECT f.signal_id, s.market_id, f.closed_ts IS NOT NULL, "
                              "coalesce(f.close_reason, '') FROM fills f LEFT JOIN signals s "
                              "ON s.id = f.signal_id ORDER BY f.id")) {
    // std::stoll throws when signal_id is NULL, because NULL reads as the text "NULL".
    out.push_back({std::stoll(r[0]), r[1], r[2] == "1", r[3]});
  }
  return out;
}

}  // namespace quorvane::testing
