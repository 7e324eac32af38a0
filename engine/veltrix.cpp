#include "engine/veltrix.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "engine/base/clock.h"
#include "engine/base/http_client.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/base/uuid.h"
#include "engine/files/engine_files.h"
#include "engine/files/json_file.h"
#include "engine/files/persisted_config.h"
#include "engine/files/signal_logger.h"
#include "engine/files/state_file.h"
#include "engine/push/push_events.h"
#include "engine/reconcile.h"
#include "engine/signals/live_progress_tracker.h"
#include "engine/signals/signal_engine.h"
#include "engine/tick_math.h"
#include "engine/venue/make_venue.h"

namespace quorvane {

namespace {

const std::string kRule52(52, '=');

// The signals the engine stops on (SIGHUP: its terminal closed), plus the one
// that ends the signal thread.
sigset_t shutdown_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

std::string duration_since_text(double seconds) {
  const double minutes = seconds / 60.0;
  if (minutes >= 60.0) return " Last successful order " + fixed(minutes / 60.0, 1) + "h ago.";
  return " Last successful order " + std::to_string(static_cast<long long>(minutes)) + "m ago.";
}

}  // namespace

Veltrix::Veltrix(Config config, bool dry_run) {
  construct(std::move(config), dry_run, std::nullopt);
}

Veltrix::Veltrix(Config config, bool dry_run, EngineParts parts) {
  construct(std::move(config), dry_run, std::move(parts));
}

Veltrix::~Veltrix() {
  if (watchdog_.joinable()) {
    running_ = false;
    watchdog_stop_.set();
    watchdog_.join();
  }
  if (signal_thread_.joinable()) {
    signal_thread_stop_ = true;
    pthread_kill(signal_thread_.native_handle(), SIGUSR1);
    signal_thread_.join();
  }
}

void Veltrix::construct(Config config, bool dry_run, std::optional<EngineParts> parts) {
  started_at_ = now_seconds();
  std::string platform = to_lower(config.platform);
  if (platform.empty()) platform = "polymarket";
  config.platform = platform;
  config_.replace(config);
  state_.balance = config.starting_balance;

  if (parts) {
    scanner_ = std::move(parts->scanner);
    executor_ = std::move(parts->executor);
    signals_ = std::move(parts->signals);
  } else {
    Venue venue = make_venue(platform, config_);
    scanner_ = std::move(venue.scanner);
    executor_ = std::move(venue.executor);
  }
  if (!signals_)
    signals_ = std::make_unique<SignalEngine>(config_, std::make_shared<LiveProgressTracker>());

  dry_run_ = dry_run || executor_->paper_mode();
  logger_ = std::make_unique<SignalLogger>(config.signal_db_path, dry_run_.load());
  history_ = std::make_unique<BalanceHistory>(config.state_history_points);
  reconciler_ = std::make_unique<Reconciler>(Reconciler::Parts{
      config_, ledger_mutex_, state_,
      [this](const std::string& market_id) { return is_closing_by_hand(market_id); }, *executor_,
      *logger_});
  api_port_ = api_.port;

  events_.set_push(
      [this](const std::string& kind) {
        auto cfg = config_.get();
        return cfg->pushover_enabled && cfg->pushover_events.count(kind) != 0;
      },
      [](const std::string& kind, const std::string& text, const Json& extra) {
        push_for_event(kind, text, extra);
      });

  restore_from_state_file(config.state_json_path);
}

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
  bool keep_file = false;
  bool replayed = false;
  std::vector<nlohmann::ordered_json> restage;
  if (journal.found && restore.moved_aside) {
    move_journal_aside(journal_path, "the state file it continues was unreadable");
  } else if (journal.header && journal.after == restore.timestamp) {
    replayed = replay_journal(journal, paper);
    if (journal.damaged_line == 0) {
      keep_file = true;
    } else {
      move_journal_aside(journal_path, journal_path.string() + " is damaged (" + journal.damage +
                                           "); the bookings before it were replayed");
      for (const auto& record : journal.records) restage.emplace_back(record);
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
  if (replayed) write_state(false);
}

bool Veltrix::replay_journal(const JournalContents& journal, bool paper) {
  const std::string path = booking_journal_path(config_.get()->state_json_path).string();
  if (journal.torn_tail) {
    log_main().warn("[RESTORE] ignored the last record of {}: the engine stopped while writing it",
                    path);
  }
  if (journal.records.empty()) return false;
  SignalLogger::Batch rows(*logger_);
  int replayed = 0;
  for (const nlohmann::json& record : journal.records) {
    Booking b;
    try {
      b = booking_from_json(record);
    } catch (const std::exception& e) {
      log_main().warn("[RESTORE] skipped a bad booking of {}: {}", path, e.what());
      continue;
    }
    ++replayed;
    std::lock_guard guard(ledger_mutex_);
    if (paper) apply_booking(b, state_);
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
  log_main().info("[RESTORE] replayed {} booking(s) from {}", replayed, path);
  return true;
}

// --- start-up ------------------------------------------------------------------

void Veltrix::decide_start_paused() {
  const bool applied = load_persisted_config(config_);
  bool user_restart = false;
  const auto marker = pick_strategy_marker_path(config_.get()->state_json_path);
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) {
    std::filesystem::remove(marker, ec);
    user_restart = true;
  }
  if (user_restart || !applied) {
    paused_ = true;
    awaiting_strategy_ = true;
    log_main().warn(
        "[START] {}: PAUSED, awaiting a strategy choice (app will show the picker). No new "
        "trades until resumed.",
        user_restart ? "user restart" : "first run (no saved config)");
  } else {
    paused_ = false;
    awaiting_strategy_ = false;
    log_main().warn(
        "[START] unattended restart: restored saved settings and RESUMED automatically (no "
        "picker).");
  }
}

void Veltrix::run() {
  running_ = true;
  api_port_ = api_.port;
  start_signal_thread();
  if (config_.get()->supervisor_pid > 0) start_watchdog();

  print_banner();
  log_start_lines();
  push_event("start", std::string("Bot started (") + (dry_run_ ? "paper" : "LIVE") + " mode)");

  if (api_.enabled) start_control_interface();
  resolve_sells_in_flight();
  try {
    reconciler_->run(now_seconds(), true);
  } catch (const std::exception& e) {
    log_main().error("[RECONCILE] start-up pass failed: {}", e.what());
  }
  write_state();

  while (running_) {
    try {
      tick();
      check_order_health();
      print_status_block();
      scan_now_.wait_for(config_.get()->scan_interval_seconds);
      scan_now_.clear();
    } catch (const std::exception& e) {
      log_main().error("Tick error: {}", e.what());
      scan_now_.wait_for(10.0);
      scan_now_.clear();
    }
  }
  shutdown_sequence();
}

// Once running clears, no new outside read starts and one in flight or a
// back-off is cut short; an order in flight is awaited and booked.
void Veltrix::request_stop() {
  stopping_ = true;
  running_ = false;
  stop_http_reads();
  scan_now_.set();
}

void Veltrix::block_shutdown_signals() {
  sigset_t set = shutdown_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Veltrix::start_signal_thread() {
  block_shutdown_signals();
  const sigset_t set = shutdown_signal_set();
  signal_thread_ = std::thread([this, set] {
    while (true) {
      int signo = 0;
      if (sigwait(&set, &signo) != 0) continue;
      if (signo == SIGUSR1) {
        if (signal_thread_stop_) return;
        continue;
      }
      log_main().info("Shutdown signal received...");
      request_stop();
    }
  });
}

void Veltrix::start_watchdog() {
  const int pid = config_.get()->supervisor_pid;
  watchdog_ = std::thread([this, pid] {
    // Linux keeps 15 characters of a thread name and refuses longer ones.
    pthread_setname_np(pthread_self(), std::string("supervisor-watchdog").substr(0, 15).c_str());
    log_main().info("[WATCHDOG] watching app pid {} — this engine exits if it does", pid);
    while (running_) {
      if (watchdog_stop_.wait_for(10.0)) return;
      if (!running_) return;
      if (!pid_alive(pid)) {
        log_main().warn("[WATCHDOG] app pid {} is gone — shutting down", pid);
        request_stop();
        return;
      }
    }
  });
}

bool Veltrix::pid_alive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno != ESRCH;
}

void Veltrix::start_control_interface() {
  if (!control_starter_) return;
  try {
    ControlStart started = control_starter_(*this);
    control_ = std::move(started.handle);
    set_api_token(std::move(started.token));
  } catch (const std::exception& e) {
    log_main().warn("[API] not started: {}", e.what());
    log_main().warn(
        "[API] the control interface needs the engine's HTTP server component; reinstall "
        "quorvane-engine with its control interface to use the app.");
  }
}

std::string Veltrix::api_token() const {
  std::lock_guard guard(token_mutex_);
  return api_token_;
}

void Veltrix::set_api_token(std::string token) {
  std::lock_guard guard(token_mutex_);
  api_token_ = std::move(token);
}

// --- banner, start lines, status ------------------------------------------------

void Veltrix::print_banner() const {
  std::string out = "\n";
  out +=
      " __     __   _ _        _        ___  \n"
      " \\ \\   / /__| | |_ _ __(_)_  __ / _ \\ \n"
      "  \\ \\ / / _ \\ | __| '__| \\ \\/ /| (_) |\n"
      "   \\ V /  __/ | |_| |  | |>  <  \\__, |\n"
      "    \\_/ \\___|_|\\__|_|  |_/_/\\_\\   /_/ \n"
      "                                       \n";
  out += "  Arb + Crypto Fair Value | Fee-aware | Calibrated\n";
  out += "  ";
  for (int i = 0; i < 50; ++i) out += "─";
  out += "\n";
  std::cout << out << std::flush;
}

void Veltrix::log_start_lines() const {
  auto cfg = config_.get();
  double balance;
  {
    std::lock_guard guard(ledger_mutex_);
    balance = state_.balance;
  }
  auto& log = log_main();
  log.info("Starting balance: ${}", fixed(balance, 2));
  log.info("Scan interval: {}s", cfg->scan_interval_seconds);
  log.info("TP: +{} | SL: -{}", whole_percent(cfg->tp_pct), whole_percent(cfg->sl_pct));
  log.info("Roundtrip cost assumption: {}", percent(cfg->effective_roundtrip_cost, 1));
  log.info("Min edge after fees: {}", percent(cfg->min_edge_after_fees, 1));
  log.info("Max positions: {}", cfg->max_positions);
  if (cfg->max_deployed > 0) log.info("Max deployed:  ${} (HARD CAP)", fixed(cfg->max_deployed, 2));
  log.info("Harvest at: ${}", fixed(cfg->harvest_threshold, 0));
  if (cfg->platform == "kalshi" && executor_->offers(VenueOp::kCash)) {
    log.info("Harvest floor: REAL — banked $ protected via Kalshi cash check");
  }
  log.info("Signal log: {}", cfg->signal_db_path);
  log.info("State file: {}", cfg->state_json_path);
  log.info("");
}

void Veltrix::print_status_block() const {
  auto cfg = config_.get();
  BotState s;
  {
    std::lock_guard guard(ledger_mutex_);
    s = state_;
  }
  const double now = now_seconds();
  std::string out = "\n  " + kRule52 + "\n  VELTRIX v9 STATUS\n";
  if (paused_) out += "  [PAUSED — new entries blocked via API]\n";
  out += "  " + kRule52 + "\n";
  const LedgerFigures f = quorvane::ledger_figures(s);
  out += "  Balance:     $" + fixed(f.balance, 2) + "   Bank: $" + fixed(f.bank, 2) + "\n";
  out += "  Positions:   " + std::to_string(f.open_positions) + "/" +
         std::to_string(cfg->max_positions) + "\n";
  out += "  W/L:         " + std::to_string(f.wins) + "/" + std::to_string(f.losses) + " (" +
         fixed(f.win_rate * 100.0, 0) + "% WR)\n";
  out += "  Realized:    $" + signed_fixed(f.realized_pnl, 2) + "\n";
  out += "  $/trade:     $" + signed_fixed(f.per_trade, 3) + "\n";
  out += "  Harvests:    " + std::to_string(f.harvests) + " ($" + fixed(f.bank, 2) + " banked)\n";
  out += "  Grand total: $" + fixed(f.grand_total, 2) + "\n";
  out += "  " + kRule52 + "\n";
  if (!s.positions.empty()) {
    out += "  Open positions:\n";
    for (const auto& p : s.positions) {
      const long long age_min = static_cast<long long>((now - p.entry_time) / 60.0);
      out += "    " + pad_right(p.side, 3) + " " +
             pad_right(first_code_points(p.question, 32), 32) + " @ " + percent(p.entry_price, 1) +
             " | $" + fixed(p.cost, 2) + " | " + std::to_string(age_min) + "m | " + p.source + "\n";
    }
  }
  out += "\n";
  std::cout << out << std::flush;
}

// --- order health ----------------------------------------------------------------

void Veltrix::check_order_health() {
  if (!executor_->offers(VenueOp::kOrderHealth) || executor_->paper_mode()) return;
  const OrderHealth health = executor_->order_health();
  if (health.healthy == last_trading_healthy_) return;
  last_trading_healthy_ = health.healthy;
  if (!health.healthy) {
    const std::string err = health.last_error.empty() ? "unknown error" : health.last_error;
    const std::string kind = health.last_error_kind.empty() ? "error" : health.last_error_kind;
    std::string since;
    if (health.last_success_ts)
      since = duration_since_text(now_seconds() - *health.last_success_ts);
    const std::string message = "⚠️ TRADING DOWN — orders are failing (" + kind +
                                "): " + err + ". " + std::to_string(health.consecutive_failures) +
                                " consecutive failures." + since +
                                " The bot is still scanning but NOT executing trades.";
    log_main().error("[WATCHDOG] {}", message);
    Json extra = {{"healthy", false},
                  {"consecutive_failures", health.consecutive_failures},
                  {"last_error", health.last_error},
                  {"last_error_kind", health.last_error_kind}};
    push_event("error", message, extra);
  } else {
    const std::string message = "✅ Trading recovered — orders are filling again.";
    log_main().warn("[WATCHDOG] {}", message);
    push_event("watchdog", message, Json{{"healthy", true}});
  }
}

// --- the tick ----------------------------------------------------------------------

void Veltrix::tick() {
  const double now = now_seconds();
  // The tick's rows go in one transaction (see SignalLogger::Batch).
  SignalLogger::Batch rows(*logger_);
  resolve_sells_in_flight();
  reconciler_->run(now, false);
  const MarketScan scan = scanner_->fetch(80);
  // A scan cut short by a stop is incomplete: no order is placed on it.
  if (stopping_) return;
  const std::vector<Market>& markets = scan.markets;
  if (markets.empty()) {
    // No prices, and perhaps a failed read: only the public result and the
    // age limit can close a held position; nothing else of the tick runs.
    if (run_settlement_and_ageing(now, markets, true)) write_state();
    return;
  }
  signals_->prepare(scan.raw);
  run_exits(now, markets);
  run_harvest();
  if (!stopping_) run_entries(now, markets);
}

// --- events, files, credentials -------------------------------------------------------

void Veltrix::push_event(const std::string& kind, const std::string& text, const Json& extra) {
  events_.push(kind, text, extra);
}

void Veltrix::write_state(bool running_flag) {
  {
    std::lock_guard writer(state_write_mutex_);
    const double now = now_seconds();
    StateSnapshot snapshot;
    snapshot.config = config_.get();
    // No booking is written to the journal until the new state file holds it.
    BookingJournal::Fold fold(*journal_);
    JournalTicket folded = 0;
    std::vector<std::string> carried;
    {
      std::lock_guard guard(ledger_mutex_);
      snapshot.state = state_;
      folded = journal_->last_staged();
      // Closes whose rows are written leave the state file with this write.
      std::erase_if(closes_, [](const PendingClose& c) { return c.logged; });
      for (const PendingClose& c : closes_) snapshot.pending_closes.push_back(c.close);
      // Sells still out outlive the fold.
      for (const SellInFlight& sell : sells_) {
        if (auto line = BookingJournal::line_of(booking_json(sell_booking(sell.order))))
          carried.push_back(std::move(*line));
      }
    }
    snapshot.running = running_flag;
    snapshot.paused = paused_;
    snapshot.dry_run = dry_run_;
    snapshot.started_at = started_at_;
    snapshot.events = events_.snapshot(30);
    if (write_state_file(snapshot, *history_, *logger_, now))
      fold.folded(folded, now, std::move(carried));
  }
  // On paper a close whose journal record could not be written waits for a
  // state file that holds it; this one may.
  write_due_rows();
}

JournalTicket Veltrix::journal_buy(const Position& bought, const SignalRow& signal) {
  std::lock_guard guard(ledger_mutex_);
  return journal_->stage(booking_json(buy_booking(state_, bought, signal)));
}

JournalTicket Veltrix::journal_close(BookedClose close, std::string warning_tag,
                                     std::string sell_id) {
  std::lock_guard guard(ledger_mutex_);
  const JournalTicket ticket = journal_->stage(booking_json(close_booking(state_, close, sell_id)));
  std::erase_if(sells_, [&](const SellInFlight& s) { return s.order.client_order_id == sell_id; });
  closes_.push_back({ticket, std::move(close), std::move(warning_tag), false});
  return ticket;
}

JournalTicket Veltrix::journal_partial(const Position& rest, std::string sell_id) {
  std::lock_guard guard(ledger_mutex_);
  const JournalTicket ticket =
      journal_->stage(booking_json(partial_booking(state_, rest, sell_id)));
  std::erase_if(sells_, [&](const SellInFlight& s) { return s.order.client_order_id == sell_id; });
  return ticket;
}

void Veltrix::end_sell(const std::string& sell_id) {
  std::lock_guard guard(ledger_mutex_);
  // Written with the next booking: lost, the restart would only find the
  // same outcome at the exchange.
  journal_->stage(booking_json(sell_ended_booking(sell_id)));
  std::erase_if(sells_, [&](const SellInFlight& s) { return s.order.client_order_id == sell_id; });
}

void Veltrix::make_durable(JournalTicket ticket) {
  if (ticket != 0) journal_->flush(ticket);
  write_due_rows();
}

void Veltrix::write_due_rows() {
  std::lock_guard writer(rows_mutex_);
  std::vector<PendingClose> copies;
  // Live, the exchange has sold: the rows go out whatever became of the record.
  const bool live = !executor_->paper_mode();
  {
    std::lock_guard guard(ledger_mutex_);
    for (const PendingClose& c : closes_) {
      if (!c.logged && (live || journal_->is_durable(c.ticket))) copies.push_back(c);
    }
  }
  if (copies.empty()) return;
  for (const PendingClose& c : copies) log_booked_close(*logger_, c.close, c.warning_tag);
  std::lock_guard guard(ledger_mutex_);
  for (PendingClose& c : closes_) {
    for (const PendingClose& done : copies) {
      if (c.ticket == done.ticket && c.close.closed_ts == done.close.closed_ts &&
          same_position_key(c.close.trade, done.close.trade))
        c.logged = true;
    }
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
    ticket = journal_->stage(booking_json(sell_booking(order)));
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
    if (outcome) {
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
    if (first_time) {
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
  const double pnl = (price - p.entry_price) * p.shares;
  const double pnl_pct = p.cost != 0.0 ? pnl / p.cost : 0.0;
  JournalTicket ticket = 0;
  BookedClose booked;
  {
    std::lock_guard guard(ledger_mutex_);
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
    std::erase_if(state_.positions,
                  [&](const Position& held) { return same_position_key(held, p); });
    ticket = journal_close(booked, sell.warning_tag, sell.client_order_id);
  }
  make_durable(ticket);
  log_main().warn(
      "[RESTORE] the {} sell of {} sent before the restart filled {}/{} @ {}: booked its close "
      "(P&L ${})",
      sell.reason, p.market_id, py_number(outcome.filled_contracts), sell.contracts,
      fixed(price, 2), signed_fixed(booked.pnl, 2));
}

BookedClose Veltrix::booked_close(const Position& whole_trade, std::string reason,
                                  double close_price, double pnl, double pnl_pct,
                                  double closed_ts) const {
  BookedClose close;
  close.trade = whole_trade;
  close.platform = config_.get()->platform;
  close.paper = logger_->dry_run();
  close.reason = std::move(reason);
  close.close_price = close_price;
  close.pnl = pnl;
  close.pnl_pct = pnl_pct;
  close.closed_ts = closed_ts;
  return close;
}

bool Veltrix::save_persisted_config() { return quorvane::save_persisted_config(*config_.get()); }

CredentialSwitch Veltrix::apply_credentials() {
  if (!executor_->offers(VenueOp::kReloadCredentials)) {
    throw std::runtime_error("This platform doesn't support credential swapping.");
  }
  if (config_.get()->force_paper) {
    throw std::runtime_error("This bot is simulation-locked (--dry-run) and cannot go live.");
  }
  CredentialSwitch result;
  bool was_paper;
  {
    std::lock_guard config_guard(config_.lock());
    paused_ = true;
    was_paper = executor_->paper_mode();
    const bool now_paper = executor_->reload_credentials();
    if (was_paper && !now_paper) {
      std::lock_guard guard(ledger_mutex_);
      if (!state_.positions.empty()) {
        log_main().warn(
            "[creds] switched to LIVE — discarded {} simulated position(s); real positions will "
            "be adopted by reconcile",
            state_.positions.size());
        state_.positions.clear();
      }
    }
    dry_run_ = now_paper;
    try {
      logger_->set_dry_run(now_paper);
    } catch (...) {
    }
    awaiting_strategy_ = true;
    result.paper_mode = now_paper;
    result.changed = now_paper != was_paper;
  }
  write_state();
  log_main().warn("[creds] credentials applied — execution mode is now {}, bot paused",
                  result.paper_mode ? "PAPER" : "LIVE");
  try {
    push_event("creds", std::string("Credentials updated — now in ") +
                            (result.paper_mode ? "paper" : "live") + " mode");
  } catch (...) {
  }
  return result;
}

// --- claims of manual closes ---------------------------------------------------------------

void Veltrix::wait_until_unclaimed(std::unique_lock<std::recursive_mutex>& lock,
                                   const std::string& market_id) {
  // Woken by every released claim; the time limit only bounds a missed wake-up.
  while (is_closing_by_hand(market_id)) {
    claim_released_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

// --- shutdown ----------------------------------------------------------------------------

void Veltrix::shutdown_sequence() {
  std::cout << "\n" << std::flush;
  const LedgerFigures f = ledger_figures();
  auto cfg = config_.get();
  auto& log = log_main();
  log.info("{}", kRule52);
  log.info("FINAL REPORT");
  log.info("{}", kRule52);
  log.info("Total trades:   {}", f.total_trades);
  log.info("Win rate:       {}/{}", f.wins, f.wins + f.losses);
  log.info("Realized P&L:   ${}", signed_fixed(f.realized_pnl, 2));
  log.info("Bank:           ${} ({} harvests)", fixed(f.bank, 2), f.harvests);
  log.info("Balance:        ${}", fixed(f.balance, 2));
  // Here without the open positions' cost.
  log.info("Grand total:    ${}", fixed(f.bank + f.balance, 2));
  log.info("Open positions: {}", f.open_positions);
  log.info("Signal log:     {}", cfg->signal_db_path);
  log.info("{}", kRule52);

  // The final state holds the "stop" record; its push, which may wait on the
  // network, goes out once the state and the database are safe.
  events_.record("stop", "Bot stopped");
  write_state(false);
  try {
    logger_->close();
  } catch (...) {
  }
  if (control_) {
    try {
      control_->stop();
    } catch (...) {
    }
  }
  events_.send_push("stop", "Bot stopped");
}

}  // namespace quorvane
