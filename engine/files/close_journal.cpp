/*
 * Converts BookedClose records to and from JSON and writes the two rows each close owes: the fill
 * row's close through SignalLogger and the closed-trade CSV row. csv_row maps a close onto the
 * CSV's row type. log_booked_close writes both rows in the normal course of a close, while
 * replay_booked_close writes only the rows a restart finds missing, after checking the logger's
 * fill state and the CSV's exact lines.
 */
#include "engine/files/close_journal.h"

#include <stdexcept>
#include <utility>

#include "engine/base/log.h"
#include "engine/files/json_tree_writer.h"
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
  JsonTreeWriter tree;
  write_record(tree, c, kBookedCloseForm);
  return std::move(tree.document());
}

BookedClose booked_close_from_json(const ReadJson& row) {
  if (!row.is_object()) throw std::runtime_error("not an object");
  BookedClose c;
  read_record(row, c, kBookedCloseForm);
  return c;
}

bool log_booked_close(SignalLogger& logger, const BookedClose& c, const std::string& warning_tag,
                      bool commit) noexcept {
  // Tracks the fill row's outcome separately, so that a database failure still lets the CSV row be
  // written below.
  bool whole = true;
  try {
    logger.log_close(c.trade.signal_id, c.closed_ts, c.reason, c.close_price, c.pnl, c.pnl_pct);
    if (commit) logger.commit();
  } catch (const std::exception& e) {
    log_main().warn("[{}] log_close failed for {}: {}", warning_tag, c.trade.market_id, e.what());
    whole = false;
  }
  // The CSV row is written even when the fill row failed; the result is true only when both
  // succeeded.
  return logger.log_close_csv(csv_row(c)) && whole;
}

CloseReplay replay_booked_close(SignalLogger& logger, const BookedClose& c) noexcept {
  CloseReplay done;
  auto warn = [&c](const char* row, const std::exception& e) {
    log_main().warn("[RESTORE] could not write the {} of the {} close of {}: {}", row, c.reason,
                    c.trade.market_id, e.what());
  };
  try {
    // A signal_id of 0 or less has no fill row to close, and a fill that is no longer open already
    // has its close, so writing again would duplicate it.
    if (c.trade.signal_id > 0 && logger.fill_state(c.trade.signal_id).has_open) {
      logger.log_close(c.trade.signal_id, c.closed_ts, c.reason, c.close_price, c.pnl, c.pnl_pct);
      logger.commit();
      // whole stays true when neither row needed writing, since both are already there.
      done.fill_row = true;
    }
  } catch (const std::exception& e) {
    warn("fill row", e);
    done.whole = false;
  }
  try {
    // Builds the exact line the CSV would hold, so that a row written before the crash is
    // recognised by text and not appended twice.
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
