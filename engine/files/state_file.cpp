#include "engine/files/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "engine/base/atomic_file.h"
#include "engine/base/log.h"
#include "engine/base/os/unique_fd.h"
#include "engine/base/os/write_all.h"
#include "engine/base/pyformat.h"
#include "engine/files/json_file.h"
#include "engine/files/pretty_json_writer.h"
#include "engine/files/signal_logger.h"
#include "engine/model/json.h"
#include "engine/model/settings_json.h"

namespace quorvane {

// --- balance history ------------------------------------------------------------

BalanceHistory::BalanceHistory(int max_points)
    : max_points_(static_cast<std::size_t>(std::max(1, max_points))) {
  points_.reserve(max_points_ + 1);
}

void BalanceHistory::record(const BotState& state, double now, SignalLogger& logger) {
  const LedgerFigures f = ledger_figures(state);
  const double grand_total = f.grand_total;
  // A ledger value that is not finite is refused by the write; it must not
  // linger in the history and refuse every later write too.
  if (!std::isfinite(grand_total)) return;
  bool snapshot_due = false;
  {
    std::lock_guard guard(mutex_);
    points_.push_back({now, grand_total, f.balance, f.bank});
    if (points_.size() > max_points_) {
      points_.erase(points_.begin(),
                    points_.begin() + static_cast<long>(points_.size() - max_points_));
    }
    if (now - last_snapshot_ts_ >= kEquitySnapshotSeconds) {
      last_snapshot_ts_ = now;
      snapshot_due = true;
    }
  }
  if (!snapshot_due) return;
  logger.log_equity_snapshot({.ts = now,
                              .balance = f.balance,
                              .bank = f.bank,
                              .position_cost = f.position_cost,
                              .grand_total = f.grand_total,
                              .open_positions = f.open_positions,
                              .realized_pnl = f.realized_pnl,
                              .wins = f.wins,
                              .losses = f.losses});
}

std::vector<HistoryPoint> BalanceHistory::points() const {
  std::lock_guard guard(mutex_);
  return points_;
}

double BalanceHistory::last_snapshot_ts() const {
  std::lock_guard guard(mutex_);
  return last_snapshot_ts_;
}

// --- state write ------------------------------------------------------------------

Json state_file_json(const StateSnapshot& snapshot, const std::vector<HistoryPoint>& history,
                     double now) {
  if (!snapshot.config) throw std::runtime_error("no configuration to write");
  const Config& cfg = *snapshot.config;
  const BotState& s = snapshot.state;
  const LedgerFigures f = ledger_figures(s);

  Json config = Json::object();
  add_settings(config, SettingList::kStateFile, cfg);

  Json positions = Json::array();
  for (const Position& p : s.positions) {
    Json row = Json::object();
    row["market_id"] = p.market_id;
    row["question"] = p.question;
    row["token_id"] = p.token_id;
    row["side"] = p.side;
    row["entry_price"] = p.entry_price;
    row["fair_price"] = p.fair_price;
    row["shares"] = p.shares;
    row["cost"] = p.cost;
    row["entry_fee"] = p.entry_fee;
    row["entry_time"] = p.entry_time;
    row["age_seconds"] = now - p.entry_time;
    row["source"] = p.source;
    row["signal_id"] = p.signal_id;
    positions.push_back(std::move(row));
  }

  Json points = Json::array();
  for (const HistoryPoint& h : history) {
    points.push_back(Json{
        {"ts", h.ts}, {"grand_total", h.grand_total}, {"balance", h.balance}, {"bank", h.bank}});
  }

  Json out = Json::object();
  out["schema_version"] = kStateSchemaVersion;
  out["timestamp"] = now;
  out["running"] = snapshot.running;
  out["paused"] = snapshot.paused;
  out["dry_run"] = snapshot.dry_run;
  out["started_at"] = snapshot.started_at;
  out["uptime_seconds"] = now - snapshot.started_at;
  out["config"] = std::move(config);
  out["balance"] = round_to(f.balance, 4);
  out["bank"] = round_to(f.bank, 4);
  out["position_cost"] = round_to(f.position_cost, 4);
  out["total"] = round_to(f.total, 4);
  out["grand_total"] = round_to(f.grand_total, 4);
  out["pct_of_start"] = cfg.starting_balance != 0.0 ? f.total / cfg.starting_balance - 1.0 : 0.0;
  out["harvests"] = f.harvests;
  out["total_trades"] = f.total_trades;
  out["wins"] = f.wins;
  out["losses"] = f.losses;
  out["win_rate"] = f.win_rate;
  out["realized_pnl"] = round_to(f.realized_pnl, 4);
  out["per_trade"] = round_to(f.per_trade, 4);
  out["open_positions"] = std::move(positions);
  out["balance_history"] = std::move(points);
  out["recent_events"] = Json(snapshot.events);
  if (!snapshot.pending_closes.empty()) {
    Json closes = Json::array();
    for (const BookedClose& c : snapshot.pending_closes) closes.push_back(booked_close_json(c));
    out["pending_closes"] = std::move(closes);
  }
  return out;
}

std::string state_file_text(const StateSnapshot& snapshot, const std::vector<HistoryPoint>& history,
                            double now) {
  if (!snapshot.config) throw std::runtime_error("no configuration to write");
  const Config& cfg = *snapshot.config;
  const BotState& s = snapshot.state;
  const LedgerFigures f = ledger_figures(s);

  Json config = Json::object();
  add_settings(config, SettingList::kStateFile, cfg);

  // The members in state_file_json's order, with the same number types.
  std::string text;
  text.reserve(1024 + 512 * s.positions.size() + 128 * history.size() +
               512 * snapshot.events.size());
  PrettyJsonWriter out(text);
  out.begin_object();
  out.key("schema_version");
  out.value(kStateSchemaVersion);
  out.key("timestamp");
  out.value(now);
  out.key("running");
  out.value(snapshot.running);
  out.key("paused");
  out.value(snapshot.paused);
  out.key("dry_run");
  out.value(snapshot.dry_run);
  out.key("started_at");
  out.value(snapshot.started_at);
  out.key("uptime_seconds");
  out.value(now - snapshot.started_at);
  out.key("config");
  out.value(config);
  out.key("balance");
  out.value(round_to(f.balance, 4));
  out.key("bank");
  out.value(round_to(f.bank, 4));
  out.key("position_cost");
  out.value(round_to(f.position_cost, 4));
  out.key("total");
  out.value(round_to(f.total, 4));
  out.key("grand_total");
  out.value(round_to(f.grand_total, 4));
  out.key("pct_of_start");
  out.value(cfg.starting_balance != 0.0 ? f.total / cfg.starting_balance - 1.0 : 0.0);
  out.key("harvests");
  out.value(f.harvests);
  out.key("total_trades");
  out.value(f.total_trades);
  out.key("wins");
  out.value(f.wins);
  out.key("losses");
  out.value(f.losses);
  out.key("win_rate");
  out.value(f.win_rate);
  out.key("realized_pnl");
  out.value(round_to(f.realized_pnl, 4));
  out.key("per_trade");
  out.value(round_to(f.per_trade, 4));

  out.key("open_positions");
  out.begin_array();
  for (const Position& p : s.positions) {
    out.begin_object();
    out.key("market_id");
    out.value(p.market_id);
    out.key("question");
    out.value(p.question);
    out.key("token_id");
    out.value(p.token_id);
    out.key("side");
    out.value(p.side);
    out.key("entry_price");
    out.value(p.entry_price);
    out.key("fair_price");
    out.value(p.fair_price);
    out.key("shares");
    out.value(p.shares);
    out.key("cost");
    out.value(p.cost);
    out.key("entry_fee");
    out.value(p.entry_fee);
    out.key("entry_time");
    out.value(p.entry_time);
    out.key("age_seconds");
    out.value(now - p.entry_time);
    out.key("source");
    out.value(p.source);
    out.key("signal_id");
    out.value(p.signal_id);
    out.end_object();
  }
  out.end_array();

  out.key("balance_history");
  out.begin_array();
  for (const HistoryPoint& h : history) {
    out.begin_object();
    out.key("ts");
    out.value(h.ts);
    out.key("grand_total");
    out.value(h.grand_total);
    out.key("balance");
    out.value(h.balance);
    out.key("bank");
    out.value(h.bank);
    out.end_object();
  }
  out.end_array();

  out.key("recent_events");
  out.begin_array();
  for (const Json& event : snapshot.events) out.value(event);
  out.end_array();
  if (!snapshot.pending_closes.empty()) {
    out.key("pending_closes");
    out.begin_array();
    for (const BookedClose& c : snapshot.pending_closes) out.value(booked_close_json(c));
    out.end_array();
  }
  out.end_object();

  // A value that is not finite: the document names it in the refusal.
  if (!out.finite()) return dump_finite_json(state_file_json(snapshot, history, now), 2);
  return text;
}

namespace {

[[noreturn]] void write_failed(const char* what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// The state file replaced through "<name>.tmp" and a rename, synced or not.
void replace_state_file(const std::filesystem::path& path, std::string_view text, bool durable) {
  if (durable) {
    write_file_atomic(path, text);
    return;
  }
  std::filesystem::path temp = path;
  temp += ".tmp";
  os::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) write_failed("could not create", temp, errno);
  if (const int error = os::write_all(fd.get(), text); error != 0) {
    ::unlink(temp.c_str());
    write_failed("could not write", temp, error);
  }
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    write_failed("could not close", temp, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    write_failed("could not replace", path, error);
  }
}

}  // namespace

bool write_state_file(const StateSnapshot& snapshot, BalanceHistory& history, SignalLogger& logger,
                      double now, bool durable, std::string* failure) {
  try {
    if (!snapshot.config) throw std::runtime_error("no configuration to write");
    history.record(snapshot.state, now, logger);
    logger.commit();
    // Texts from outside (questions) may hold invalid UTF-8: replaced, never a failure.
    replace_state_file(snapshot.config->state_json_path,
                       state_file_text(snapshot, history.points(), now), durable);
    return true;
  } catch (const NonFiniteJsonValue& e) {
    log_main().error("state write failed: {}; the previous state file is kept", e.what());
    if (failure) *failure = e.what();
    return false;
  } catch (const std::exception& e) {
    log_main().warn("state write failed: {}", e.what());
    if (failure) *failure = e.what();
    return false;
  }
}

// --- restore ----------------------------------------------------------------------

namespace {

const ReadJson* member(const ReadJson& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

double number_or(const ReadJson& object, const char* key, double fallback) {
  const ReadJson* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
  const double number = value->get<double>();
  if (!std::isfinite(number)) throw std::runtime_error(std::string(key) + " is not finite");
  return number;
}

int count_or(const ReadJson& object, const char* key, int fallback) {
  const double number = number_or(object, key, fallback);
  if (number < INT_MIN || number > INT_MAX) {
    throw std::runtime_error(std::string(key) + " is out of range");
  }
  return static_cast<int>(number);  // the whole part
}

std::string text_or_empty(const ReadJson& object, const char* key) {
  const ReadJson* value = member(object, key);
  if (!value) return {};
  if (!value->is_string()) throw std::runtime_error(std::string(key) + " is not a text");
  return value->get<std::string>();
}

// A file written before positions carried their signal id reads as 0.
long long signal_id_or_zero(const ReadJson& row) {
  const ReadJson* value = member(row, "signal_id");
  if (!value || value->is_null()) return 0;
  if (!value->is_number_integer()) throw std::runtime_error("signal_id is not a whole number");
  return value->get<long long>();
}

Position position_from(const ReadJson& row, double now) {
  if (!row.is_object()) throw std::runtime_error("not an object");
  const ReadJson* market_id = member(row, "market_id");
  if (!market_id) throw std::runtime_error("missing market_id");
  if (!market_id->is_string()) throw std::runtime_error("market_id is not a text");
  Position p;
  p.market_id = market_id->get<std::string>();
  p.question = text_or_empty(row, "question");
  p.token_id = text_or_empty(row, "token_id");
  p.side = text_or_empty(row, "side");
  p.entry_price = number_or(row, "entry_price", 0.0);
  p.shares = number_or(row, "shares", 0.0);
  p.cost = number_or(row, "cost", 0.0);
  p.fair_price = number_or(row, "fair_price", 0.0);
  p.entry_fee = number_or(row, "entry_fee", 0.0);
  p.entry_time = number_or(row, "entry_time", now);
  p.source = text_or_empty(row, "source");
  p.signal_id = signal_id_or_zero(row);
  return p;
}

// One restore's log lines, logged as they come and kept for the caller.
class RestoreLog {
 public:
  explicit RestoreLog(PaperRestore& result) : result_(result) {}
  void info(std::string line) {
    log_main().info("{}", line);
    result_.log_lines.push_back(std::move(line));
  }
  void warn(std::string line) {
    log_main().warn("{}", line);
    result_.log_lines.push_back(std::move(line));
  }
  void error(std::string line) {
    log_main().error("{}", line);
    result_.log_lines.push_back(std::move(line));
  }

 private:
  PaperRestore& result_;
};

// Moves an unreadable state file out of the way of the next write.
void move_aside(const std::string& path, double now, const std::string& tag, PaperRestore& result,
                RestoreLog& log) {
  try {
    result.moved_aside = move_unreadable_aside(path, static_cast<long long>(now));
    log.warn(tag + " moved the unreadable state file aside to " + result.moved_aside->string());
  } catch (const std::exception& e) {
    log.error(tag + " " + e.what() + " — the next state write will replace it");
  }
}

// The pending closes of `data`; a bad element is skipped with a warning.
std::vector<BookedClose> pending_closes_of(const ReadJson& data, const std::string& tag,
                                           PaperRestore& result, RestoreLog& log) {
  std::vector<BookedClose> closes;
  const ReadJson* rows = member(data, "pending_closes");
  if (!rows) return closes;
  if (!rows->is_array()) throw std::runtime_error("pending_closes is not a list");
  for (const ReadJson& row : *rows) {
    try {
      closes.push_back(booked_close_from_json(row));
    } catch (const std::exception& e) {
      ++result.skipped_rows;
      log.warn(tag + " skipped a bad pending close: " + e.what());
    }
  }
  return closes;
}

std::optional<double> timestamp_of(const ReadJson& data) {
  const ReadJson* value = member(data, "timestamp");
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool state_file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;  // an error: try, and learn why
}

}  // namespace

PaperRestore restore_paper_state(const std::string& state_path, BotState& state, double now) {
  const std::string tag = "[PAPER-RESTORE]";
  PaperRestore result;
  RestoreLog log(result);
  const double fresh_balance = state.balance;

  if (!state_file_exists(state_path)) {
    log.info(tag + " no state file at " + state_path + " — fresh bankroll $" +
             fixed(fresh_balance, 2));
    return result;
  }

  ReadJson data;
  try {
    data = read_json_file(state_path);
  } catch (const std::exception& e) {
    log.warn(tag + " could not read state (" + e.what() + ") — using fresh bankroll $" +
             fixed(fresh_balance, 2));
    move_aside(state_path, now, tag, result, log);
    return result;
  }

  try {
    if (!data.is_object()) throw std::runtime_error("the state file does not hold an object");
    BotState restored = state;
    restored.balance = number_or(data, "balance", state.balance);
    restored.bank = number_or(data, "bank", state.bank);
    restored.harvests = count_or(data, "harvests", state.harvests);
    restored.total_trades = count_or(data, "total_trades", state.total_trades);
    restored.wins = count_or(data, "wins", state.wins);
    restored.losses = count_or(data, "losses", state.losses);
    restored.realized_pnl = number_or(data, "realized_pnl", state.realized_pnl);

    std::vector<Position> positions;
    if (const ReadJson* rows = member(data, "open_positions")) {
      if (!rows->is_array()) throw std::runtime_error("open_positions is not a list");
      for (const ReadJson& row : *rows) {
        try {
          positions.push_back(position_from(row, now));
        } catch (const std::exception& e) {
          ++result.skipped_rows;
          log.warn(tag + " skipped a bad position row: " + e.what());
        }
      }
    }
    restored.positions = std::move(positions);
    result.pending_closes = pending_closes_of(data, tag, result, log);
    result.timestamp = timestamp_of(data);

    state = std::move(restored);
    result.restored = true;
    result.positions = static_cast<int>(state.positions.size());
    log.info(tag + " restored balance $" + fixed(state.balance, 2) + ", bank $" +
             fixed(state.bank, 2) + ", " + std::to_string(state.wins) + "W/" +
             std::to_string(state.losses) + "L, " + std::to_string(result.positions) +
             " open position(s) from " + state_path);
  } catch (const std::exception& e) {
    BotState fresh;
    fresh.balance = fresh_balance;
    state = std::move(fresh);
    result.restored = false;
    result.positions = 0;
    result.pending_closes.clear();
    result.timestamp.reset();
    log.warn(tag + " restore failed (" + e.what() + ") — using fresh bankroll $" +
             fixed(fresh_balance, 2));
    move_aside(state_path, now, tag, result, log);
  }
  return result;
}

PaperRestore read_pending_closes(const std::string& state_path, double now) {
  const std::string tag = "[RESTORE]";
  PaperRestore result;
  RestoreLog log(result);
  if (!state_file_exists(state_path)) return result;
  try {
    const ReadJson data = read_json_file(state_path);
    if (!data.is_object()) throw std::runtime_error("the state file does not hold an object");
    result.pending_closes = pending_closes_of(data, tag, result, log);
    result.timestamp = timestamp_of(data);
  } catch (const std::exception& e) {
    log.warn(tag + " could not read the state file (" + e.what() + ")");
    move_aside(state_path, now, tag, result, log);
  }
  return result;
}

}  // namespace quorvane
