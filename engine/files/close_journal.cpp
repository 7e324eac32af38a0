#include "engine/files/close_journal.h"

#include <stdexcept>

#include "engine/base/log.h"
#include "engine/files/record_fields.h"
#include "engine/files/signal_logger.h"
#include "engine/files/trade_csv.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {

using namespace record_fields;

ClosedTradeRow csv_row(const BookedClose& c) {
  return {.position = c.trade,
          .paper = c.paper,
          .platform = c.platform,
          .reason = c.reason,
          .close_price = c.close_price,
          .pnl = c.pnl,
          .pnl_pct = c.pnl_pct,
          .closed_ts = c.closed_ts};
}

}  // namespace

Json booked_close_json(const BookedClose& c) {
  const Position& p = c.trade;
  Json row = Json::object();
  row["market_id"] = p.market_id;
  row["question"] = p.question;
  row["side"] = p.side;
  row["source"] = p.source;
  row["signal_id"] = p.signal_id;
  row["entry_price"] = p.entry_price;
  row["shares"] = p.shares;
  row["cost"] = p.cost;
  row["entry_time"] = p.entry_time;
  row["platform"] = c.platform;
  row["mode"] = c.paper ? "paper" : "live";
  row["reason"] = c.reason;
  row["close_price"] = c.close_price;
  row["pnl"] = c.pnl;
  row["pnl_pct"] = c.pnl_pct;
  row["closed_ts"] = c.closed_ts;
  return row;
}

BookedClose booked_close_from_json(const nlohmann::json& row) {
  if (!row.is_object()) throw std::runtime_error("not an object");
  BookedClose c;
  Position& p = c.trade;
  p.market_id = text(row, "market_id");
  p.question = text(row, "question");
  p.side = text(row, "side");
  p.source = text(row, "source");
  const auto& signal = required(row, "signal_id");
  if (!signal.is_number_integer()) throw std::runtime_error("signal_id is not a whole number");
  p.signal_id = signal.get<long long>();
  p.entry_price = number(row, "entry_price");
  p.shares = number(row, "shares");
  p.cost = number(row, "cost");
  p.entry_time = number(row, "entry_time");
  c.platform = text(row, "platform");
  c.paper = paper_mode(row);
  c.reason = text(row, "reason");
  c.close_price = number(row, "close_price");
  c.pnl = number(row, "pnl");
  c.pnl_pct = number(row, "pnl_pct");
  c.closed_ts = number(row, "closed_ts");
  return c;
}

bool log_booked_close(SignalLogger& logger, const BookedClose& c, const std::string& warning_tag,
                      bool commit) noexcept {
  bool whole = true;
  try {
    logger.log_close(c.trade.signal_id, c.closed_ts, c.reason, c.close_price, c.pnl, c.pnl_pct);
    if (commit) logger.commit();
  } catch (const std::exception& e) {
    log_main().warn("[{}] log_close failed for {}: {}", warning_tag, c.trade.market_id, e.what());
    whole = false;
  }
  return logger.log_close_csv(csv_row(c)) && whole;
}

CloseReplay replay_booked_close(SignalLogger& logger, const BookedClose& c) noexcept {
  CloseReplay done;
  auto warn = [&c](const char* row, const std::exception& e) {
    log_main().warn("[RESTORE] could not write the {} of the {} close of {}: {}", row, c.reason,
                    c.trade.market_id, e.what());
  };
  try {
    if (c.trade.signal_id > 0 && logger.fill_state(c.trade.signal_id).has_open) {
      logger.log_close(c.trade.signal_id, c.closed_ts, c.reason, c.close_price, c.pnl, c.pnl_pct);
      logger.commit();
      done.fill_row = true;
    }
  } catch (const std::exception& e) {
    warn("fill row", e);
    done.whole = false;
  }
  try {
    const std::string line = trade_csv_line(csv_row(c));
    if (!logger.trade_csv().contains_line(line)) {
      logger.trade_csv().append(line);
      done.csv_row = true;
    }
  } catch (const std::exception& e) {
    warn("CSV row", e);
    done.whole = false;
  }
  return done;
}

}  // namespace quorvane
