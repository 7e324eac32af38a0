// Veltrix: one engine process's trading core. It owns the settings, the
// ledger, the venue scanner and executor, the signal source, the signal log
// and the event feed, and runs the reconcile -> scan -> exits -> harvest ->
// entries loop until stopped.
//
// Threads: the main thread runs start-up, the loop and its file writes;
// request threads of the control interface read and change the fields below
// through the accessors; the supervisor watchdog only probes and stops.
// Locks: `ledger_mutex()` guards BotState, the set of positions being closed
// by hand, the closes whose rows are not written yet and the live sells in
// flight, and is never held across a network call. Configuration writers hold
// `config().lock()`. Flags are atomics.
//
// A buy or a close is booked in the ledger and staged in the booking journal
// together, written to the journal before the next network call, and synced
// with the other bookings of its phase of the tick (its exits, its entries);
// only then are a close's fill row and CSV row written. The state file is
// written once per tick and folds the journal in (see `journal_close`,
// `write_booking`, `end_phase`, `make_durable`, `write_state`).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/wake_event.h"
#include "engine/event_feed.h"
#include "engine/files/booking_journal.h"
#include "engine/files/bookings.h"
#include "engine/files/close_journal.h"
#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/signals/signal_source.h"
#include "engine/startup_options.h"
#include "engine/venue/venue.h"

namespace quorvane {

class SignalLogger;
class BalanceHistory;
struct StateFileTexts;
class Reconciler;
class EntryBlocks;
struct EntryHeld;
struct EntryMode;
struct EntryFunds;
struct EntrySize;
struct ExitPlan;

// The running control interface, as the engine sees it.
class ControlInterface {
 public:
  virtual ~ControlInterface() = default;
  virtual void stop() = 0;
};

// Starts the control interface for an engine; throws when it cannot start.
// Returns the handle and the token in force.
struct ControlStart {
  std::unique_ptr<ControlInterface> handle;
  std::string token;
};
using ControlStarter = std::function<ControlStart(class Veltrix&)>;

// Venue and signal parts, injectable for tests.
struct EngineParts {
  std::unique_ptr<VenueScanner> scanner;
  std::shared_ptr<VenueExecutor> executor;
  std::unique_ptr<SignalSource> signals;
};

// Result of apply_credentials.
struct CredentialSwitch {
  bool paper_mode = true;
  bool changed = false;
};

class Veltrix {
 public:
  // Builds the venue for config.platform, the signal engine and the signal log.
  Veltrix(Config config, bool dry_run);
  // Uses the given parts (tests, or another venue).
  Veltrix(Config config, bool dry_run, EngineParts parts);
  ~Veltrix();
  Veltrix(const Veltrix&) = delete;
  Veltrix& operator=(const Veltrix&) = delete;

  // --- start-up -------------------------------------------------------------
  ApiOptions& api() { return api_; }
  void set_control_starter(ControlStarter starter) { control_starter_ = std::move(starter); }
  // The --start-paused decision: saved settings, the marker, the flags and log.
  void decide_start_paused();
  // Runs the loop until stopped, then the shutdown sequence.
  void run();

  // --- one tick (also driven directly by tests) ----------------------------
  void tick();

  // --- what the control interface uses --------------------------------------
  SharedConfig& config() { return config_; }
  std::recursive_mutex& ledger_mutex() { return ledger_mutex_; }
  // The ledger; hold ledger_mutex() while reading or changing it.
  BotState& state() { return state_; }
  EventFeed& events() { return events_; }
  SignalLogger& signal_log() { return *logger_; }
  VenueExecutor& executor() { return *executor_; }
  std::shared_ptr<VenueExecutor> executor_handle() { return executor_; }
  SignalSource& signals() { return *signals_; }

  std::atomic<bool>& running() { return running_; }
  std::atomic<bool>& paused() { return paused_; }
  std::atomic<bool>& awaiting_strategy() { return awaiting_strategy_; }
  std::atomic<bool>& dry_run() { return dry_run_; }
  double started_at() const { return started_at_; }
  WakeEvent& scan_now_event() { return scan_now_; }
  std::string api_token() const;
  void set_api_token(std::string token);
  int api_port() const { return api_port_; }

  // --- operations of the control interface: pause, resume, scan, stop, ------
  // --- paper or live, settings, bank release, figures ------------------------
  // The control interface changes the engine only through operations such as
  // these; each takes the lock it needs inside the core (the ledger lock for
  // ledger changes, config_lock for settings) and logs nothing of its own.

  // As push_event, for a request: a failure to record is ignored, so it
  // never changes the reply.
  void record_event(const std::string& kind, const std::string& text,
                    const Json& extra = Json::object()) noexcept;
  // Sets `paused`; returns whether it was set already.
  bool pause();
  // Clears `paused` and `awaiting_strategy`; returns whether it was paused.
  bool resume();
  // Ends the loop's wait between ticks at once.
  void scan_now();
  // Stops the loop after its current tick (shutdown route, watchdog).
  void request_stop();
  // Paper trading on or off, under config_lock: the executor's paper mode,
  // the engine's dry_run flag and the signal log's paper flag. Returns the
  // executor's previous paper flag.
  bool set_paper_mode(bool paper);
  // Whether the executor holds usable exchange credentials (it could trade
  // live); false for a venue that trades only on paper.
  bool has_live_credentials() const;
  // Started with --dry-run: a simulation for the engine's whole life.
  bool simulation_locked() const;
  // Whether the executor trades on paper now.
  bool trades_on_paper() const;
  // Changes the settings under config_lock: `change` edits a copy of the
  // current Config, which is then published whole.
  template <typename Change>
  void change_config(Change&& change) {
    std::lock_guard guard(config_.lock());
    config_.update(std::forward<Change>(change));
  }
  // Hands the bank back to trading (harvesting switched off): bank and
  // harvest count to 0, and on paper the amount goes to the balance (a live
  // balance is recomputed from the exchange's cash at the next
  // reconciliation). Returns the amount released, 0 when the bank was empty.
  double release_bank();
  // The ledger's sums, read in one hold of the ledger lock.
  LedgerFigures ledger_figures() const;
  // The port the control interface listens on (it writes it once bound).
  void set_api_port(int port) { api_port_ = port; }
  // Names the closed trades in the signal database: unchanged while no close
  // (or repair) has been written since (SignalLogger::closed_trades_stamp).
  std::uint64_t closed_trades_stamp() const { return logger_->closed_trades_stamp(); }
  // --- end of the control interface's operations ------------------------------

  // Positions being closed by a request thread are skipped by the tick.
  // Hold ledger_mutex() around mark/unmark and the ledger change.
  void mark_closing_by_hand(const std::string& market_id) { closing_by_hand_.insert(market_id); }
  void unmark_closing_by_hand(const std::string& market_id) {
    closing_by_hand_.erase(market_id);
    claim_released_.notify_all();
  }
  bool is_closing_by_hand(const std::string& market_id) const {
    return closing_by_hand_.count(market_id) != 0;
  }

  // --- claims of manual closes ------------------------------------------------
  // Whoever sells a position (the tick or a request thread) first claims it
  // with mark_closing_by_hand() under the ledger lock and keeps the claim
  // until the sale is booked. Waits until nobody holds the claim on
  // `market_id`; `lock` holds ledger_mutex() exactly once and is released
  // while waiting.
  void wait_until_unclaimed(std::unique_lock<std::recursive_mutex>& lock,
                            const std::string& market_id);

  // Records an event (and pushes it when configured).
  void push_event(const std::string& kind, const std::string& text,
                  const Json& extra = Json::object());
  // Writes the state file with the booking journal folded in, then the rows
  // of the closes that became durable only with it; a failure is logged and
  // never thrown. Hold no ledger lock.
  void write_state(bool running_flag);
  void write_state() { write_state(running_.load()); }

  // --- bookings --------------------------------------------------------------
  // Each journal_* stages the ledger change just made; call while holding
  // ledger_mutex(), in the same hold as the change, then, once the lock is
  // released and before the next network call, write_booking() in a phase of
  // the tick (end_phase() syncs them) or make_durable() with the ticket.

  // A buy: the new position and its signal row.
  JournalTicket journal_buy(const Position& bought, const SignalRow& signal);
  // A close just booked. Its rows (fill row, CSV row) are written once the
  // journal holds it durably (on paper, where the state file
  // and the journal are the ledger of record), or at once (live: the exchange
  // has sold). Until then state writes carry it as a pending close; a restart
  // writes the rows a crash left out. `warning_tag` names the close in a
  // failed row's warning ("[{tag}] log_close failed for ..."); `sell_id` is
  // the live sell it ends, if any.
  JournalTicket journal_close(BookedClose close, std::string warning_tag, std::string sell_id = {});
  // A partial sale: what is left of the position.
  JournalTicket journal_partial(const Position& rest, std::string sell_id = {});
  // Makes the bookings up to `ticket` durable (one write and one sync, see
  // booking_journal.h), then writes the rows of the closes that are due.
  // Never throws. Hold no ledger lock.
  void make_durable(JournalTicket ticket);
  // In a phase of the tick (its exits, its entries): writes the bookings
  // staged so far without a sync, before the next venue call, so that the
  // engine's own crash keeps them; end_phase() makes them durable together.
  // Live, a close's rows go out at once. Never throws. Hold no ledger lock.
  void write_booking();
  // The end of a phase: one sync for its bookings, then their rows.
  void end_phase();
  // Why bookings cannot be made durable now (a booking journal or a state
  // file that cannot be written): the engine then opens no new position.
  // Nothing while they can.
  std::optional<std::string> bookings_down() const;

  // A sell through the executor. Live, where the venue can tell afterwards
  // what became of an order, the sell is journalled with its client order id
  // before it is sent (`sell_id`), so that a crash while it is out loses
  // nothing: the next start asks the venue and books the close once. Pass
  // `sell_id` to journal_close/journal_partial, or end_sell() when nothing
  // sold. The executor's exceptions pass through, the sell ended.
  struct SentSell {
    SellFill fill;
    std::string sell_id;  // empty when not journalled
  };
  SentSell send_sell(const Position& position, double price, const std::string& reason,
                     const std::string& warning_tag);
  // A journalled sell that sold nothing or only part; hold ledger_mutex().
  void end_sell(const std::string& sell_id);
  // How long after a live sell was sent the exchange may not show it yet: its
  // order list can trail its matching engine, and a request that a crash cut
  // off may still be queued at the exchange. That takes seconds as a rule and
  // a minute or so in a backlog; until this long after the send "no such
  // order" means "not yet" and is asked again, later it is final.
  static constexpr double kUnlistedSellGrace = 120.0;  // seconds
  // Whether a journalled live sell of the position (market ticker, side) is
  // out, its outcome not known yet. Hold ledger_mutex().
  bool sale_unresolved(const std::string& market_id, const std::string& side) const;
  // The reason a sale found only among the exchange's fills is booked with:
  // which close sent it is not known.
  static constexpr const char* kFoundSaleReason = "SOLD";
  // Books the sale of `held` that reconciliation found among the market's
  // fills, as a resolved sell is booked, at `price` (else the position's last
  // price); a position no longer held, or being closed by hand, is left
  // alone. Hold no ledger lock.
  void book_found_sale(const Position& held, std::optional<double> price);
  // The close of `whole_trade` at `closed_ts` as its rows record it (this
  // engine's platform and mode).
  BookedClose booked_close(const Position& whole_trade, std::string reason, double close_price,
                           double pnl, double pnl_pct, double closed_ts) const;
  // Saves the persisted settings file; a failure is logged and never thrown.
  // False when the file was not written.
  bool save_persisted_config();
  // Rebuilds the exchange client from the credential store (control service).
  // Throws std::runtime_error with the user-facing message on refusal.
  CredentialSwitch apply_credentials();

  // Blocks SIGINT/SIGTERM/SIGHUP in the calling thread (and the threads it
  // starts later) so only the engine's signal thread receives them, and
  // ignores SIGPIPE, so that a write to a closed pipe fails instead of ending
  // the engine without its shutdown. Call first in main.
  static void block_shutdown_signals();

  // Process-liveness probe: pid <= 0 is not alive; EPERM counts as alive.
  static bool pid_alive(int pid);

 private:
  void construct(Config config, bool dry_run, std::optional<EngineParts> parts);
  void print_banner() const;
  void log_start_lines() const;
  void start_control_interface();
  void start_watchdog();
  void start_signal_thread();
  void check_order_health();
  void print_status_block() const;
  void shutdown_sequence();

  void restore_from_state_file(const std::string& state_path);
  // write_state; `durable` syncs it (and the journal starts over after it)
  // whatever the journal holds.
  void write_state_file_now(bool running_flag, bool durable);
  // Replays the journal over the restored ledger (paper) and writes the rows
  // its bookings owe; returns whether it held any booking.
  bool replay_journal(const JournalContents& journal, std::size_t from, bool paper);
  // The rows a replayed booking owes and the live sells it ends or starts;
  // hold the ledger lock.
  void replay_rows(const Booking& booking);
  // Writes the rows of the closes that are due (see journal_close); with
  // `commit` their fill rows are committed at once, otherwise with the tick's.
  void write_due_rows(bool commit = false);
  void settle_written_rows(const std::vector<JournalTicket>& tickets, bool state_written);
  // Whether bookings can be made durable: each failure noted, each change
  // logged and recorded as an event.
  void note_journal();
  void note_state(bool written, const std::string& why);
  void note_health(std::string* slot, std::string failure);
  // Asks the venue what became of the sells a crash left out and books each
  // outcome once: before the start-up reconciliation and every tick until known.
  void resolve_sells_in_flight();
  void book_resolved_sell(const SellOrder& sell, const OrderOutcome& outcome);
  // Books the whole of `sell` sold at `price`: the close with its rows, the
  // trade counted (the exchange's cash holds the proceeds). With
  // `only_if_held`, nothing unless the ledger holds the position unclaimed.
  std::optional<BookedClose> book_sale(const SellOrder& sell, double price, bool only_if_held);

  // Tick halves (exits.cpp, entries.cpp). The exits return whether the
  // ledger changed.
  bool run_exits(double now, const std::vector<Market>& markets);
  bool run_take_profit_and_stop_loss(double now, const std::vector<Market>& markets);
  // Books a take-profit or stop-loss sell while the tick still holds its
  // claim on the position: a partial fill keeps the rest open, a whole one
  // closes the position into `closed`. Returns the booking's ticket, nothing
  // when the ledger did not change. Takes the ledger lock.
  std::optional<JournalTicket> book_exit(double now, const Config& cfg,
                                         const std::string& market_id, const ExitPlan& plan,
                                         const SentSell& sent, std::optional<BookedClose>& closed);
  // The ledger's position, unless gone or being closed by another thread.
  // Hold the ledger lock.
  Position* open_position(const std::string& market_id);
  // Settlement from the public result and ageing of the positions the scan
  // does not show. With `scan_failed` (an empty scan, which may be a failed
  // read) only the public result and the age limit can close a position.
  bool run_settlement_and_ageing(double now, const std::vector<Market>& markets, bool scan_failed);
  void run_harvest();
  // The entries (entries.cpp), at their seams: the gates (nothing when
  // the balance or the position cap says no), the candidate filters and
  // ranking, each candidate's sizing, then its order and its booking.
  void run_entries(double now, const std::vector<Market>& markets);
  enum class EntryStep { kBuy, kSkip, kStop };  // order it, try the next one, end the buys
  std::optional<EntryHeld> entry_gates(const Config& cfg);
  std::vector<Signal> entry_candidates(double now, const std::vector<Market>& markets,
                                       const Config& cfg, const EntryHeld& held,
                                       EntryBlocks& blocks);
  EntryStep size_entry(const Config& cfg, const EntryMode& mode, const EntryFunds& funds,
                       const Signal& signal, EntryBlocks& blocks, EntrySize& out);
  void book_entry(double now, const EntryMode& mode, const Signal& signal,
                  const SignalRow& signal_row, const EntrySize& size, const BuyFill& fill);

  SharedConfig config_;
  mutable std::recursive_mutex ledger_mutex_;
  BotState state_;
  std::set<std::string> closing_by_hand_;
  std::condition_variable_any claim_released_;  // a claim of closing_by_hand_ ended
  EventFeed events_;
  std::unique_ptr<VenueScanner> scanner_;
  std::shared_ptr<VenueExecutor> executor_;
  std::unique_ptr<SignalSource> signals_;
  std::unique_ptr<SignalLogger> logger_;
  std::unique_ptr<BalanceHistory> history_;
  std::unique_ptr<StateFileTexts> state_texts_;  // the last state write's, under state_write_mutex_
  std::unique_ptr<Reconciler> reconciler_;       // reconciliation with the exchange (reconcile.h)

  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};  // a stop was asked for: no new read or order
  std::atomic<bool> paused_{false};
  std::atomic<bool> awaiting_strategy_{false};
  std::atomic<bool> dry_run_{false};
  double started_at_ = 0.0;
  WakeEvent scan_now_;
  bool last_trading_healthy_ = true;

  ApiOptions api_;
  std::atomic<int> api_port_{8787};
  mutable std::mutex token_mutex_;
  std::string api_token_;
  ControlStarter control_starter_;
  std::unique_ptr<ControlInterface> control_;
  std::mutex state_write_mutex_;  // one state write at a time
  std::mutex rows_mutex_;         // one writer of the closes' rows at a time

  std::unique_ptr<BookingJournal> journal_;
  // Closes whose rows may not be written yet; guarded by ledger_mutex_.
  struct PendingClose {
    enum class Rows { kDue, kWritten };
    JournalTicket ticket = 0;
    BookedClose close;
    std::string warning_tag;
    Rows rows = Rows::kDue;       // kWritten: both rows written (the fill row perhaps uncommitted)
    bool retry = false;           // a row was left out: written again where missing
    std::uint64_t rollbacks = 0;  // the signal log's rollbacks when its rows were written
  };
  std::vector<PendingClose> closes_;
  // Journalled live sells without an outcome yet; guarded by ledger_mutex_.
  struct SellInFlight {
    SellOrder order;
    bool from_last_run = false;  // left out by a crash: resolved by asking the venue
    bool asked_in_vain = false;  // the venue could not tell (warned once)
  };
  std::vector<SellInFlight> sells_;
  // Why the journal or the state file could not be written last; empty: it could.
  mutable std::mutex health_mutex_;
  std::string journal_failure_;
  std::string state_failure_;

  std::thread watchdog_;
  WakeEvent watchdog_stop_;
  std::thread signal_thread_;
  std::atomic<bool> signal_thread_stop_{false};
};

}  // namespace quorvane
