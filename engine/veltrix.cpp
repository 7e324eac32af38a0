/*
 * Runs the trading engine. Construction wires a scanner, an executor and a signal engine, given or
 * built for the platform, to a signal logger, a balance history and a reconciler that shares the
 * config, ledger mutex and bot state. run() starts a signal thread and, when a supervisor pid is
 * set, a watchdog. It then announces the start, runs a start-up reconcile pass and loops over
 * tick, order health and the status block until running_ clears, ending with the final report and
 * state. Each tick resolves sells in flight, reconciles, scans markets and runs exits, harvest and
 * entries. Stops arrive through request_stop, and ledger reads copy the state under ledger_mutex_.
 */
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
#include "engine/files/engine_files.h"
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

// A rule of 52 '=' characters that frames the status block and the final report.
const std::string kRule52(52, '=');

// The signals the engine stops on (SIGHUP: its terminal closed), plus the one
// that ends the signal thread.
sigset_t shutdown_signal_set() {
  // SIGUSR1 is in the set only so the destructor can wake the sigwait loop; it never requests a
  // stop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Under an hour, whole minutes are shown, truncated (59.9 minutes prints 59m); from an hour on,
// hours are shown to one decimal (90 minutes prints 1.5h).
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
  // The watchdog is stopped first: clearing running_ and setting its stop event make its wait
  // return at once.
  if (watchdog_.joinable()) {
    running_ = false;
    watchdog_stop_.set();
    watchdog_.join();
  }
  if (signal_thread_.joinable()) {
    // The flag is set before the signal, so the thread sees it when SIGUSR1 wakes sigwait.
    signal_thread_stop_ = true;
    pthread_kill(signal_thread_.native_handle(), SIGUSR1);
    signal_thread_.join();
  }
}

void Veltrix::construct(Config config, bool dry_run, std::optional<EngineParts> parts) {
  started_at_ = now_seconds();
  std::string platform = to_lower(config.platform);
  // An empty platform name becomes "polymarket". The lower-cased name is written back, so config_
  // and make_venue see the same value.
  if (platform.empty()) platform = "polymarket";
  config.platform = platform;
  config_.replace(config);
  state_.balance = config.starting_balance;

  // Given parts replace the venue's scanner and executor. A signal engine missing in either case
  // is built below from config_ with a live progress tracker.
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

  // The engine runs as paper when dry_run is asked for or when the executor reports paper mode,
  // and the logger opens in that mode.
  dry_run_ = dry_run || executor_->paper_mode();
  logger_ = std::make_unique<SignalLogger>(config.signal_db_path, dry_run_.load());
  history_ = std::make_unique<BalanceHistory>(config.state_history_points);
  state_texts_ = std::make_unique<StateFileTexts>();
  // The reconciler works on config_, state_, the ledger mutex, the executor and the logger of this
  // engine. Its callbacks reach back here for manual-close claims, unresolved sales and booking
  // sales it finds.
  reconciler_ = std::make_unique<Reconciler>(Reconciler::Parts{
      config_, ledger_mutex_, state_,
      [this](const std::string& market_id) { return is_closing_by_hand(market_id); }, *executor_,
      *logger_,
      [this](const std::string& market_id, const std::string& side) {
        return sale_unresolved(market_id, side);
      },
      [this](const Position& held, std::optional<double> price) { book_found_sale(held, price); }});
  api_port_ = api_.port;

  // A push goes out only for kinds listed in pushover_events while pushover is enabled. The config
  // is read at each push, so changes apply without a restart.
  events_.set_push(
      [this](const std::string& kind) {
        auto cfg = config_.get();
        return cfg->pushover_enabled && cfg->pushover_events.count(kind) != 0;
      },
      [](const std::string& kind, const std::string& text, const Json& extra) {
        push_for_event(kind, text, extra);
      });

  // The state file is read last, once the executor, the logger and the reconciler exist.
  restore_from_state_file(config.state_json_path);
}

// --- start-up ------------------------------------------------------------------

void Veltrix::decide_start_paused() {
  const bool applied = load_persisted_config(config_);
  bool user_restart = false;
  const auto marker = pick_strategy_marker_path(config_.get()->state_json_path);
  std::error_code ec;
  // The marker's presence means the user asked for a restart. It is removed so the next start is
  // not taken as one too; errors from the check and the removal go to ec.
  if (std::filesystem::exists(marker, ec)) {
    std::filesystem::remove(marker, ec);
    user_restart = true;
  }
  // A user restart, or a start with no saved config applied, pauses and asks for a strategy; only
  // an unattended restart with saved settings resumes.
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
  // running_ is set before the watchdog starts, because its loop ends once running_ is false.
  running_ = true;
  api_port_ = api_.port;
  // The signals are blocked on the calling thread here, so threads created later inherit the mask
  // and the shutdown signals reach only sigwait.
  start_signal_thread();
  if (config_.get()->supervisor_pid > 0) start_watchdog();

  print_banner();
  log_start_lines();
  // The first state file holds the "start" record; its push, which may wait on the network, goes
  // out once that file is written.
  const std::string started =
      std::string("Bot started (") + (dry_run_ ? "paper" : "LIVE") + " mode)";
  events_.record("start", started);

  if (api_.enabled) start_control_interface();
  resolve_sells_in_flight();
  // A failed start-up pass is logged and start-up goes on; during ticks the same failure reaches
  // the loop's handler instead.
  try {
    reconciler_->run(now_seconds(), true);
  } catch (const std::exception& e) {
    log_main().error("[RECONCILE] start-up pass failed: {}", e.what());
  }
  write_state();
  events_.send_push("start", started);

  // A tick error waits 10 seconds instead of the scan interval. scan_now_, set by request_stop,
  // cuts either wait short, and running_ is checked again before the next tick.
  while (running_) {
    try {
      tick();
      check_order_health();
      print_status_block();
      scan_now_.wait_for(config_.get()->scan_interval_seconds);
      // Clearing after the wait keeps a wake-up that was already used from cutting the next wait
      // short.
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
  // stopping_ lets a tick in progress see the stop and skip placing entries.
  stopping_ = true;
  running_ = false;
  stop_http_reads();
  scan_now_.set();
}

void Veltrix::block_shutdown_signals() {
  sigset_t set = shutdown_signal_set();
  // pthread_sigmask changes only the calling thread's mask and the mask of threads it creates
  // afterwards.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed output pipe (its reader gone) fails the write with EPIPE; the
  // logger and the status block go on without their output.
  ::signal(SIGPIPE, SIG_IGN);
}

void Veltrix::start_signal_thread() {
  block_shutdown_signals();
  const sigset_t set = shutdown_signal_set();
  signal_thread_ = std::thread([this, set] {
    while (true) {
      int signo = 0;
      // A failed sigwait is retried.
      if (sigwait(&set, &signo) != 0) continue;
      if (signo == SIGUSR1) {
        // SIGUSR1 ends the thread only after the destructor has set the stop flag; otherwise it is
        // ignored.
        if (signal_thread_stop_) return;
        continue;
      }
      log_main().info("Shutdown signal received...");
      // Each later shutdown signal calls request_stop again.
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
      // The supervisor is checked every 10 seconds. A true return means the destructor set the
      // stop event, and the thread ends without a stop request.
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
  // Signal 0 only probes. Success means the process is alive, and any failure other than ESRCH
  // (such as EPERM for another user's process) also counts as alive.
  if (::kill(pid, 0) == 0) return true;
  return errno != ESRCH;
}

void Veltrix::start_control_interface() {
  // With no starter set, no control interface runs and the token stays as it was.
  if (!control_starter_) return;
  try {
    // The starter's token replaces api_token_ under token_mutex_, which both accessors take, so
    // readers on other threads see a whole string.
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
  // Fifty box-drawing characters, each several bytes in UTF-8.
  for (int i = 0; i < 50; ++i) out += "─";
  out += "\n";
  std::cout << out << std::flush;
}

void Veltrix::log_start_lines() const {
  auto cfg = config_.get();
  double balance;
  {
    // The balance is copied under the ledger mutex and logged after the lock is released.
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
  if (executor_->offers(VenueOp::kCash)) {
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
    // The whole state is copied under the lock, so formatting and printing hold no lock.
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
      // Age in whole minutes, truncated.
      const long long age_min = static_cast<long long>((now - p.entry_time) / 60.0);
      // The question is cut to 32 code points rather than bytes, so multi-byte characters are not
      // split.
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
  // Only venues that offer order health and are trading live are checked.
  if (!executor_->offers(VenueOp::kOrderHealth) || executor_->paper_mode()) return;
  const OrderHealth health = executor_->order_health();
  // Only a change in health logs and pushes, so a long outage alerts once and its recovery alerts
  // once.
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
  // now is read once, before the scan, and serves reconcile, settlement and ageing, exits and
  // entries.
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
    const bool changed = run_settlement_and_ageing(now, markets, true);
    end_phase();
    if (changed) write_state();
    return;
  }
  signals_->prepare(scan.raw);
  run_exits(now, markets);
  run_harvest();
  // A stop requested during exits or harvest skips entries.
  if (!stopping_) run_entries(now, markets);
}

// --- events, files, credentials -------------------------------------------------------

void Veltrix::push_event(const std::string& kind, const std::string& text, const Json& extra) {
  events_.push(kind, text, extra);
}

BookedClose Veltrix::booked_close(const Position& whole_trade, std::string reason,
                                  double close_price, double pnl, double pnl_pct,
                                  double closed_ts) const {
  BookedClose close;
  close.trade = whole_trade;
  close.platform = config_.get()->platform;
  // The paper flag comes from the logger's mode, which apply_credentials keeps in step with
  // dry_run_.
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
  // Both refusals throw before anything changes.
  if (!executor_->offers(VenueOp::kReloadCredentials)) {
    throw std::runtime_error("This platform doesn't support credential swapping.");
  }
  if (config_.get()->force_paper) {
    throw std::runtime_error("This bot is simulation-locked (--dry-run) and cannot go live.");
  }
  CredentialSwitch result;
  bool was_paper;
  {
    // The config lock is held while the executor reloads and the mode flips.
    std::lock_guard config_guard(config_.lock());
    paused_ = true;
    was_paper = executor_->paper_mode();
    const bool now_paper = executor_->reload_credentials();
    // Only a paper-to-live switch discards held positions, under the ledger mutex; a live-to-paper
    // switch keeps them.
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
      // If the logger fails to switch modes, the error is ignored; dry_run_ has already changed.
      logger_->set_dry_run(now_paper);
    } catch (...) {
    }
    // Every switch that gets this far pauses and asks for a strategy, even when the mode stayed
    // the same.
    awaiting_strategy_ = true;
    result.paper_mode = now_paper;
    result.changed = now_paper != was_paper;
  }
  // The state is written after both locks are released.
  write_state();
  log_main().warn("[creds] credentials applied — execution mode is now {}, bot paused",
                  result.paper_mode ? "PAPER" : "LIVE");
  try {
    // A failing push does not undo or fail the switch.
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
    // wait_for releases the lock while waiting and retakes it before the claim is checked again,
    // so the caller holds the lock on return.
    claim_released_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

// --- shutdown ----------------------------------------------------------------------------

void Veltrix::shutdown_sequence() {
  std::cout << "\n" << std::flush;
  // Figures are taken after the tick loop has ended.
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
  write_state_file_now(false, true);  // synced: the journal starts over after it
  try {
    // Close errors are ignored, so the control interface still stops and the stop push still goes
    // out.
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
