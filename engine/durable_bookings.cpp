// Booking durability: the engine's ledger survives a crash at any instant.
// A booking is staged in the booking journal in the same hold of the ledger
// lock as the change it records, written before the next venue call, synced
// with the other bookings of its phase, and folded into the state file once
// per tick; a live sell is journalled and synced before it is sent. While
// bookings cannot be made durable the engine opens nothing. At start the
// state file is restored with the journal laid over it, the rows the last run
// owed are written, and the sells a crash left out are asked after at the
// exchange.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/base/uuid.h"
#include "engine/files/booking_journal.h"
#include "engine/files/bookings.h"
#include "engine/files/engine_files.h"
#include "engine/files/json_file.h"
#include "engine/files/ledger_replay.h"
#include "engine/files/signal_logger.h"
#include "engine/files/state_file.h"
#include "engine/tick_math.h"
#include "engine/veltrix.h"

namespace quorvane {

namespace {

// Writes the rows of `close` that the logs lack, with the line that says so.
void write_missing_rows(SignalLogger& logger, const BookedClose& close) {
  const CloseReplay done = replay_booked_close(logger, close);
  if (done.fill_row || done.csv_row) {
    log_main().warn("[RESTORE] wrote the {} of the {} close of {} that the last run left out",
                    done.fill_row && done.csv_row ? "fill row and CSV row"
                    : done.fill_row               ? "fill row"
                                                  : "CSV row",
                    close.reason, close.trade.market_id);
  }
}

// Moves a journal out of the way of the next write, naming why.
void move_journal_aside(const std::filesystem::path& path, const std::string& why) {
  try {
    const auto aside = move_unreadable_aside(path, static_cast<long long>(now_seconds()));
    log_main().warn("[RESTORE] {}: the journal is kept as {}", why, aside.string());
  } catch (const std::exception& e) {
    log_main().error("[RESTORE] {}: {}", why, e.what());
  }
}

// Stages `b`: its line as written directly, or, when a number in it is not
// finite, its document, which the journal refuses naming that number.
JournalTicket stage_booking(BookingJournal& journal, const Booking& b) {
  if (std::optional<std::string> line = booking_line(b))
    return journal.stage_line(std::move(*line));
  return journal.stage(booking_json(b));
}

const std::string& subject_market(const Booking& b) {
  return b.kind == Booking::Kind::kClose ? b.close.trade.market_id : b.position.market_id;
}

}  // namespace

// A paper engine takes its ledger from the state file and the bookings its
// journal holds after it; every engine writes the rows of the closes and buys
// that its last run booked but may not have logged, and learns what became of
// the live sells a crash left out (resolve_sells_in_flight).
void Veltrix::restore_from_state_file(const std::string& state_path) {
  const bool paper = executor_->paper_mode();
  PaperRestore restore;
  if (paper) {
    std::lock_guard guard(ledger_mutex_);
    restore = restore_paper_state(state_path, state_);
  } else {
    restore = read_pending_closes(state_path);
  }
  {
    SignalLogger::Batch rows(*logger_);
    for (const BookedClose& close : restore.pending_closes) write_missing_rows(*logger_, close);
  }

  const std::filesystem::path journal_path = booking_journal_path(state_path);
  const JournalContents journal = read_booking_journal(journal_path);
  const std::optional<std::size_t> from = journal.segment_after(restore.timestamp);
  bool keep_file = false;
  bool replayed = false;
  std::vector<nlohmann::ordered_json> restage;
  if (journal.found && restore.moved_aside) {
    move_journal_aside(journal_path, "the state file it continues was unreadable");
  } else if (journal.header && from) {
    replayed = replay_journal(journal, *from, paper);
    if (journal.damaged_line == 0) {
      keep_file = true;
    } else {
      move_journal_aside(journal_path, journal_path.string() + " is damaged (" + journal.damage +
                                           "); its whole records were replayed");
      for (std::size_t i = *from; i < journal.segments.size(); ++i) {
        for (const JournalEntry& entry : journal.segments[i].entries) {
          if (entry.record) restage.emplace_back(*entry.record);
        }
      }
    }
  } else if (journal.found && !journal.header) {
    move_journal_aside(journal_path,
                       journal_path.string() + " cannot be read (" + journal.damage + ")");
  }
  // Any other journal continues an earlier state file, which holds its
  // bookings already: it starts over.
  journal_ = std::make_unique<BookingJournal>(journal_path, restore.timestamp, keep_file);
  if (!restage.empty()) {
    JournalTicket last = 0;
    for (const auto& record : restage) last = journal_->stage(record);
    journal_->flush(last);
  }
  // Folded in at once: the journal starts over after a state file that holds
  // what was replayed.
  if (replayed) write_state_file_now(false, true);
}

bool Veltrix::replay_journal(const JournalContents& journal, std::size_t from, bool paper) {
  const std::string path = booking_journal_path(config_.get()->state_json_path).string();
  if (journal.torn_tail) {
    log_main().warn("[RESTORE] ignored the last record of {}: the engine stopped while writing it",
                    path);
  }
  bool any = false;
  for (std::size_t i = from; i < journal.segments.size(); ++i)
    any = any || !journal.segments[i].entries.empty();
  if (!any) return false;
  SignalLogger::Batch rows(*logger_);
  std::lock_guard guard(ledger_mutex_);
  LedgerReplay ledger(state_);
  int replayed = 0;
  for (std::size_t i = from; i < journal.segments.size(); ++i) {
    for (const JournalEntry& entry : journal.segments[i].entries) {
      if (!entry.record) {
        log_main().warn("[RESTORE] skipped line {} of {}: it is not a whole record", entry.line,
                        path);
        if (paper) ledger.skip(std::nullopt);
        continue;
      }
      Booking b;
      try {
        b = booking_from_json(*entry.record);
      } catch (const std::exception& e) {
        log_main().warn("[RESTORE] skipped a bad booking of {}: {}", path, e.what());
        if (paper) ledger.skip(recorded_totals(*entry.record));
        continue;
      }
      if (paper) {
        if (const std::string why = ledger.apply(b); !why.empty()) {
          log_main().warn("[RESTORE] left out the {} booking of {} on line {} of {}: {}",
                          entry.record->value("kind", ""), subject_market(b), entry.line, path,
                          why);
          continue;
        }
        if (ledger.last_correction() != 0.0) {
          log_main().warn(
              "[RESTORE] the balance moved by ${} with the {} booking of {} on line {} of {}, so "
              "that it pays for the positions held: a line before it could not be read",
              signed_fixed(ledger.last_correction(), 2), entry.record->value("kind", ""),
              subject_market(b), entry.line, path);
        }
      }
      ++replayed;
      replay_rows(b);
    }
  }
  log_main().info("[RESTORE] replayed {} booking(s) from {}", replayed, path);
  return true;
}

// Hold the ledger lock.
void Veltrix::replay_rows(const Booking& b) {
  std::erase_if(sells_, [&](const SellInFlight& s) {
    return !b.sell_id.empty() && s.order.client_order_id == b.sell_id;
  });
  switch (b.kind) {
    case Booking::Kind::kBuy:
      try {
        const bool signal_row = logger_->ensure_signal_row(b.signal);
        const bool fill_row = logger_->ensure_fill_opened(b.signal.id, b.position.entry_time);
        if (signal_row || fill_row) {
          log_main().warn("[RESTORE] wrote the {} of the buy of {} that the last run left out",
                          signal_row && fill_row ? "signal row and fill row"
                          : signal_row           ? "signal row"
                                                 : "fill row",
                          b.position.market_id);
        }
      } catch (const std::exception& e) {
        log_main().warn("[RESTORE] could not write the rows of the buy of {}: {}",
                        b.position.market_id, e.what());
      }
      break;
    case Booking::Kind::kClose:
      write_missing_rows(*logger_, b.close);
      break;
    case Booking::Kind::kSell:
      sells_.push_back({b.sell, true, false});
      break;
    case Booking::Kind::kPartial:
    case Booking::Kind::kSellEnded:
      break;
  }
}

// --- the state file and the journal ----------------------------------------------------

void Veltrix::write_state(bool running_flag) { write_state_file_now(running_flag, false); }

void Veltrix::write_state_file_now(bool running_flag, bool durable) {
  bool written = false;
  std::string why;
  {
    std::lock_guard writer(state_write_mutex_);
    const double now = now_seconds();
    StateSnapshot snapshot;
    snapshot.config = config_.get();
    // No booking is written to the journal until the new state file holds it.
    BookingJournal::Fold fold(*journal_);
    JournalTicket folded = 0;
    std::vector<std::string> carried;
    std::vector<JournalTicket> rows_out;  // closes whose rows this write's commit makes durable
    {
      std::lock_guard guard(ledger_mutex_);
      snapshot.state = state_;
      folded = journal_->last_staged();
      for (const PendingClose& c : closes_) {
        if (c.rows == PendingClose::Rows::kWritten) {
          rows_out.push_back(c.ticket);
        } else {
          snapshot.pending_closes.push_back(c.close);
        }
      }
      // Sells still out outlive the fold.
      for (const SellInFlight& sell : sells_) {
        if (auto line = booking_line(sell_booking(sell.order))) carried.push_back(std::move(*line));
      }
    }
    snapshot.running = running_flag;
    snapshot.paused = paused_;
    snapshot.dry_run = dry_run_;
    snapshot.started_at = started_at_;
    snapshot.events = events_.snapshot(30);
    // Synced when the journal starts over after it (the last write, a quiet
    // tick, bookings the journal could not hold); otherwise the journal,
    // synced already, holds what this file holds.
    const bool start_over = durable || fold.start_over_due(folded);
    written =
        write_state_file(snapshot, *history_, *logger_, now, start_over, &why, state_texts_.get());
    if (written) fold.folded(folded, now, std::move(carried), start_over);
    settle_written_rows(rows_out, written);
  }
  note_state(written, why);
  note_journal();
  // On paper a close whose journal record could not be written waits for a
  // state file that holds it; this one may.
  write_due_rows();
}

JournalTicket Veltrix::journal_buy(const Position& bought, const SignalRow& signal) {
  std::lock_guard guard(ledger_mutex_);
  return stage_booking(*journal_, buy_booking(state_, bought, signal));
}

JournalTicket Veltrix::journal_close(BookedClose close, std::string warning_tag,
                                     std::string sell_id) {
  std::lock_guard guard(ledger_mutex_);
  const JournalTicket ticket = stage_booking(*journal_, close_booking(state_, close, sell_id));
  std::erase_if(sells_, [&](const SellInFlight& s) { return s.order.client_order_id == sell_id; });
  closes_.push_back({ticket, std::move(close), std::move(warning_tag)});
  return ticket;
}

JournalTicket Veltrix::journal_partial(const Position& rest, std::string sell_id) {
  std::lock_guard guard(ledger_mutex_);
  const JournalTicket ticket = stage_booking(*journal_, partial_booking(state_, rest, sell_id));
  std::erase_if(sells_, [&](const SellInFlight& s) { return s.order.client_order_id == sell_id; });
  return ticket;
}

void Veltrix::end_sell(const std::string& sell_id) {
  std::lock_guard guard(ledger_mutex_);
  // Written with the next booking: lost, the restart would only find the
  // same outcome at the exchange.
  stage_booking(*journal_, sell_ended_booking(sell_id));
  std::erase_if(sells_, [&](const SellInFlight& s) { return s.order.client_order_id == sell_id; });
}

void Veltrix::make_durable(JournalTicket ticket) {
  if (ticket != 0) journal_->flush(ticket);
  note_journal();
  // A request's close: its rows are committed at once, with those of the
  // tick's bookings made durable by the same sync.
  write_due_rows(true);
}

void Veltrix::write_booking() {
  journal_->write();
  note_journal();
  write_due_rows();  // live closes: the exchange has sold
}

void Veltrix::end_phase() {
  if (journal_->holds_undurable()) journal_->flush(journal_->last_staged());
  note_journal();
  write_due_rows();
}

void Veltrix::write_due_rows(bool commit) {
  std::lock_guard writer(rows_mutex_);
  std::vector<PendingClose> due;
  // Live, the exchange has sold: the rows go out whatever became of the record.
  const bool live = !executor_->paper_mode();
  {
    std::lock_guard guard(ledger_mutex_);
    for (const PendingClose& c : closes_) {
      if (c.rows == PendingClose::Rows::kDue && (live || journal_->is_durable(c.ticket)))
        due.push_back(c);
    }
  }
  if (due.empty()) return;
  std::vector<JournalTicket> written;
  for (const PendingClose& c : due) {
    // Written again only where a first try left a row out.
    const bool whole = c.retry ? replay_booked_close(*logger_, c.close).whole
                               : log_booked_close(*logger_, c.close, c.warning_tag, commit);
    if (whole) written.push_back(c.ticket);
  }
  const std::uint64_t rollbacks = logger_->rollbacks();
  std::lock_guard guard(ledger_mutex_);
  for (PendingClose& c : closes_) {
    if (c.rows != PendingClose::Rows::kDue) continue;
    const bool tried = std::any_of(due.begin(), due.end(),
                                   [&](const PendingClose& d) { return d.ticket == c.ticket; });
    if (!tried) continue;
    if (std::find(written.begin(), written.end(), c.ticket) != written.end()) {
      c.rows = PendingClose::Rows::kWritten;
      c.rollbacks = rollbacks;
    } else {
      c.retry = true;
    }
  }
}

// Hold state_write_mutex_. The closes whose rows were written before a state
// write leave the state file with it once its commit made those rows durable;
// a transaction rolled back since they were written may have taken them, so
// they are written again where missing.
void Veltrix::settle_written_rows(const std::vector<JournalTicket>& tickets, bool written) {
  if (tickets.empty()) return;
  const std::uint64_t rollbacks = logger_->rollbacks();
  std::lock_guard guard(ledger_mutex_);
  std::erase_if(closes_, [&](PendingClose& c) {
    if (std::find(tickets.begin(), tickets.end(), c.ticket) == tickets.end()) return false;
    if (written && c.rollbacks == rollbacks) return true;
    c.rows = PendingClose::Rows::kDue;
    c.retry = true;
    return false;
  });
}

// --- whether bookings can be made durable ----------------------------------------------

namespace {

std::optional<std::string> down_reason(const std::string& journal, const std::string& state) {
  if (!journal.empty()) return "bookings cannot be written: " + journal;
  if (!state.empty()) return "the state file cannot be written: " + state;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Veltrix::bookings_down() const {
  std::lock_guard guard(health_mutex_);
  return down_reason(journal_failure_, state_failure_);
}

void Veltrix::note_journal() { note_health(&journal_failure_, journal_->failure()); }

void Veltrix::note_state(bool written, const std::string& why) {
  note_health(&state_failure_, written ? std::string() : why);
}

void Veltrix::note_health(std::string* slot, std::string failure) {
  std::optional<std::string> before, after;
  {
    std::lock_guard guard(health_mutex_);
    if (*slot == failure) return;
    before = down_reason(journal_failure_, state_failure_);
    *slot = std::move(failure);
    after = down_reason(journal_failure_, state_failure_);
  }
  if (before.has_value() == after.has_value()) return;
  if (after) {
    const std::string message =
        "⚠️ TRADING DOWN — " + *after +
        ". No new position until they are; exits go on and are written once the disk allows.";
    log_main().error("[BOOKINGS] {}", message);
    push_event("error", message, Json{{"healthy", false}, {"reason", *after}});
  } else {
    const std::string message = "✅ Bookings are written again — trading resumes.";
    log_main().warn("[BOOKINGS] {}", message);
    push_event("watchdog", message, Json{{"healthy", true}});
  }
}

Veltrix::SentSell Veltrix::send_sell(const Position& position, double price,
                                     const std::string& reason, const std::string& warning_tag) {
  SentSell sent;
  if (executor_->paper_mode() || !executor_->offers(VenueOp::kOrderLookup)) {
    sent.fill = executor_->sell(position, price);
    return sent;
  }
  SellOrder order;
  order.client_order_id = random_uuid_v4();
  order.position = position;
  order.price = price;
  order.contracts =
      std::max(1LL, static_cast<long long>(std::trunc(std::max(position.shares, 0.0))));
  order.sent_ts = now_seconds();
  order.reason = reason;
  order.warning_tag = warning_tag;
  order.platform = config_.get()->platform;
  order.paper = logger_->dry_run();
  JournalTicket ticket = 0;
  {
    std::lock_guard guard(ledger_mutex_);
    ticket = stage_booking(*journal_, sell_booking(order));
    sells_.push_back({order, false, false});
  }
  // A journal that cannot be written stops no sale (the failure is logged).
  journal_->flush(ticket);
  sent.sell_id = order.client_order_id;
  try {
    sent.fill = executor_->sell_as(position, price, sent.sell_id);
  } catch (...) {
    end_sell(sent.sell_id);
    throw;
  }
  return sent;
}

// --- sells a crash left out ------------------------------------------------------------

void Veltrix::resolve_sells_in_flight() {
  std::vector<SellOrder> open;
  {
    std::lock_guard guard(ledger_mutex_);
    for (const SellInFlight& sell : sells_) {
      if (sell.from_last_run) open.push_back(sell.order);
    }
  }
  for (const SellOrder& sell : open) {
    if (stopping_) return;
    const Position& p = sell.position;
    std::optional<OrderOutcome> outcome;
    if (executor_->offers(VenueOp::kOrderLookup))
      outcome = executor_->order_outcome(p.market_id, p.side, sell.client_order_id, sell.sent_ts);
    // Not shown yet is not "never arrived" until the exchange has had its time.
    const bool unlisted =
        outcome && !outcome->found && now_seconds() - sell.sent_ts < kUnlistedSellGrace;
    if (outcome && !unlisted) {
      book_resolved_sell(sell, *outcome);
      continue;
    }
    bool first_time = false;
    {
      std::lock_guard guard(ledger_mutex_);
      for (SellInFlight& s : sells_) {
        if (s.order.client_order_id == sell.client_order_id && !s.asked_in_vain) {
          s.asked_in_vain = true;
          first_time = true;
        }
      }
    }
    if (first_time && unlisted) {
      log_main().warn(
          "[RESTORE] the exchange does not show the {} sell of {} sent before the restart yet "
          "(client order {}); asking again before each tick until {} s after it was sent",
          sell.reason, p.market_id, sell.client_order_id, py_number(kUnlistedSellGrace));
    } else if (first_time) {
      log_main().warn(
          "[RESTORE] could not learn what became of the {} sell of {} sent before the restart "
          "(client order {}); asking again before each tick",
          sell.reason, p.market_id, sell.client_order_id);
    }
  }
}

void Veltrix::book_resolved_sell(const SellOrder& sell, const OrderOutcome& outcome) {
  const Position& p = sell.position;
  const double count = static_cast<double>(sell.contracts);
  if (outcome.filled_contracts < count) {
    end_sell(sell.client_order_id);
    make_durable(journal_->last_staged());
    if (outcome.filled_contracts <= 0.0) {
      log_main().warn(
          "[RESTORE] the {} sell of {} sent before the restart did not fill ({}); the position "
          "stays with the exchange",
          sell.reason, p.market_id, outcome.found ? "the order ended unfilled" : "no such order");
    } else {
      log_main().warn(
          "[RESTORE] the {} sell of {} sent before the restart filled {}/{}; the rest stays with "
          "the exchange, where reconciliation takes it back",
          sell.reason, p.market_id, py_number(outcome.filled_contracts), sell.contracts);
    }
    return;
  }
  const double price = outcome.average_price.value_or(sell.price);
  const std::optional<BookedClose> booked = book_sale(sell, price, false);
  log_main().warn(
      "[RESTORE] the {} sell of {} sent before the restart filled {}/{} @ {}: booked its close "
      "(P&L ${})",
      sell.reason, p.market_id, py_number(outcome.filled_contracts), sell.contracts,
      fixed(price, 2), signed_fixed(booked->pnl, 2));
}

std::optional<BookedClose> Veltrix::book_sale(const SellOrder& sell, double price,
                                              bool only_if_held) {
  const Position& p = sell.position;
  const double pnl = (price - p.entry_price) * p.shares;
  const double pnl_pct = p.cost != 0.0 ? pnl / p.cost : 0.0;
  JournalTicket ticket = 0;
  BookedClose booked;
  {
    std::lock_guard guard(ledger_mutex_);
    const auto held = [&](const Position& q) { return same_position_key(q, p); };
    if (only_if_held && (is_closing_by_hand(p.market_id) ||
                         std::none_of(state_.positions.begin(), state_.positions.end(), held)))
      return std::nullopt;
    const Position whole = whole_trade(p);
    const WholePnl result = whole_pnl(p, whole, pnl, pnl_pct);
    booked = booked_close(whole, sell.reason, price, result.pnl, result.pnl_pct, now_seconds());
    booked.platform = sell.platform;
    booked.paper = sell.paper;
    // The exchange's cash holds the proceeds already; the trade is counted.
    state_.realized_pnl += pnl;
    state_.total_trades += 1;
    if (booked.pnl > 0.0) {
      state_.wins += 1;
    } else {
      state_.losses += 1;
    }
    std::erase_if(state_.positions, held);
    ticket = journal_close(booked, sell.warning_tag, sell.client_order_id);
  }
  make_durable(ticket);
  return booked;
}

bool Veltrix::sale_unresolved(const std::string& market_id, const std::string& side) const {
  std::lock_guard guard(ledger_mutex_);
  return std::any_of(sells_.begin(), sells_.end(), [&](const SellInFlight& s) {
    return s.order.position.market_id == market_id && to_upper(s.order.position.side) == side;
  });
}

void Veltrix::book_found_sale(const Position& held, std::optional<double> price) {
  SellOrder sale;
  sale.position = held;
  sale.price = held.last_price > 0.0 ? held.last_price : held.entry_price;
  sale.reason = kFoundSaleReason;
  sale.warning_tag = "RECONCILE";
  sale.platform = config_.get()->platform;
  sale.paper = logger_->dry_run();
  const double at = price.value_or(sale.price);
  const std::optional<BookedClose> booked = book_sale(sale, at, true);
  if (!booked) return;
  log_main().warn(
      "[RECONCILE] Found the sale of {} {} among its fills on Kalshi: booked its close @ {} (P&L "
      "${})",
      held.side, first_code_points(held.question, 50), fixed(at, 2), signed_fixed(booked->pnl, 2));
}

}  // namespace quorvane
