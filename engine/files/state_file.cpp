/*
 * Records the ledger's balance history and equity snapshots, writes the JSON state file, and reads
 * it back at start. A state write runs in a fixed order. BalanceHistory::record adds the new
 * point, the signal log commits its open batch, and the text is built and swapped in through a
 * temporary file and a rename. write_state_document is one template that serves two writers. The
 * indented-text writer copies unchanged list texts from StateFileTexts, and the tree writer is
 * used only to name a value that is not finite. Restore reads every field into a copy of the
 * ledger and hands it over only when all of it parses; otherwise the file is moved aside and a
 * fresh ledger starts.
 */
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
#include <type_traits>

#include "engine/base/atomic_file.h"
#include "engine/base/log.h"
#include "engine/base/os/unique_fd.h"
#include "engine/base/os/write_all.h"
#include "engine/base/pyformat.h"
#include "engine/files/json_file.h"
#include "engine/files/json_tree_writer.h"
#include "engine/files/pretty_json_writer.h"
#include "engine/files/record_fields.h"
#include "engine/files/signal_logger.h"
#include "engine/files/text_memo.h"
#include "engine/model/json.h"
#include "engine/model/settings_json.h"

namespace quorvane {

// --- balance history ------------------------------------------------------------

BalanceHistory::BalanceHistory(int max_points)
    : max_points_(static_cast<std::size_t>(std::max(1, max_points))) {
  // record pushes before it trims, so the vector briefly holds max_points_ + 1 entries; reserving
  // that many keeps it from reallocating. A max_points of 0 or less becomes 1.
  points_.reserve(max_points_ + 1);
}

void BalanceHistory::record(const BotState& state, double now, SignalLogger& logger) {
  const LedgerFigures f = ledger_figures(state);
  const double grand_total = f.grand_total;
  // A ledger value that is not finite is refused by the write; it must not
  // linger in the history and refuse every later write too.
  if (!std::isfinite(grand_total)) return;
  // The choice is made under the mutex, but the database write happens after the lock is released,
  // so a slow SQLite insert never blocks points() or another record.
  bool snapshot_due = false;
  {
    std::lock_guard guard(mutex_);
    points_.push_back({now, grand_total, f.balance, f.bank});
    if (points_.size() > max_points_) {
      // Each call pushes one point, so this drops the single oldest one: with a cap of 3 and four
      // points, the first point goes.
      points_.erase(points_.begin(),
                    points_.begin() + static_cast<long>(points_.size() - max_points_));
    }
    // last_snapshot_ts_ starts at 0, so the first call with a real clock time is due. After a
    // snapshot at now = 1000, the next one comes at the first call with now >= 1060.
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

namespace {

// One field list drives both the written record (write_record) and its memo key (append_values),
// so the key and the text always cover the same members in the same order.
constexpr auto kHistoryPoint = [](const HistoryPoint& h, auto&& visit) {
  visit("ts", h.ts, "grand_total", h.grand_total, "balance", h.balance, "bank", h.bank);
};

// An open position's members before and after its age (now - entry time).
constexpr auto kPositionBeforeAge = [](const Position& p, auto&& visit) {
  visit("market_id", p.market_id, "question", p.question, "token_id", p.token_id, "side", p.side,
        "entry_price", p.entry_price, "fair_price", p.fair_price, "shares", p.shares, "cost",
        p.cost, "entry_fee", p.entry_fee, "entry_time", p.entry_time);
};
// The age is written between these two lists and is left out of them, so position_key does not
// change as a position ages; the age reaches the memo as the live number instead.
constexpr auto kPositionAfterAge = [](const Position& p, auto&& visit) {
  visit("source", p.source, "signal_id", p.signal_id);
};

// age.write puts out the number held by the LiveNumber that write_list or the memo passes in.
void write_open_position(JsonOut& out, const Position& p, LiveNumber& age) {
  const auto members = [&out](const auto&... m) { record_fields::write_members(out, m...); };
  out.begin_object();
  kPositionBeforeAge(p, members);
  out.key("age_seconds");
  age.write(out);
  kPositionAfterAge(p, members);
  out.end_object();
}

// The key covers every written member except the age, so any other change to a position yields a
// new key and a fresh text.
std::string position_key(const Position& p) {
  std::string key;
  key.reserve(256);
  record_fields::append_values(key, p, kPositionBeforeAge);
  record_fields::append_values(key, p, kPositionAfterAge);
  return key;
}

std::string history_key(const HistoryPoint& h) {
  std::string key;
  record_fields::append_values(key, h, kHistoryPoint);
  return key;
}

// An event's key is its whole value, so two identical events share one key.
std::string event_key(const Json& event) {
  std::string key;
  key.reserve(512);
  record_fields::append_value(key, event);
  return key;
}

// Writes a list of `values` through `out`, each by `write(writer, value,
// live)`; indented text copies the texts `memo` kept of values it wrote
// before (`key_of`, `live_of`: a value's key and live number).
template <class Out, class Values, class Memo, class KeyOf, class LiveOf, class Write>
void write_list(Out& out, const Values& values, Memo* memo, KeyOf&& key_of, LiveOf&& live_of,
                Write&& write) {
  out.begin_array();
  for (const auto& value : values) {
    const std::optional<double> live = live_of(value);
    // The memo is used only with the indented-text writer; the tree writer always writes each
    // value in full.
    if constexpr (std::is_same_v<Out, PrettyJsonWriter>) {
      if (memo) {
        memo->write(out, key_of(value), live,
                    [&](JsonOut& writer, LiveNumber& number) { write(writer, value, number); });
        continue;
      }
    }
    // Lists with no live number (no_live) get 0 here, which their write callbacks ignore.
    LiveNumber number(live.value_or(0.0));
    write(out, value, number);
  }
  out.end_array();
  // finish runs after the whole list, so the memo knows the complete set of values this write
  // used.
  if (memo) memo->finish();
}

// The state file's one writer, whatever it writes to; `texts` (indented
// text only) keeps the texts of its lists for the next write.
template <class Out>
void write_state_document(Out& out, const StateSnapshot& snapshot,
                          const std::vector<HistoryPoint>& history, double now,
                          StateFileTexts* texts) {
  // state_file_text has already refused a null config, so this dereference has a config behind it.
  const Config& cfg = *snapshot.config;
  const LedgerFigures f = ledger_figures(snapshot.state);
  Json config = Json::object();
  add_settings(config, SettingList::kStateFile, cfg);

  out.begin_object();
  record_fields::write_members(out, "schema_version", kStateSchemaVersion, "timestamp", now,
                               "running", snapshot.running, "paused", snapshot.paused, "dry_run",
                               snapshot.dry_run, "started_at", snapshot.started_at,
                               "uptime_seconds", now - snapshot.started_at, "config", config);
  // Money rounded to 4 decimals, the ratios as they are.
  const double pct_of_start =
      cfg.starting_balance != 0.0 ? f.total / cfg.starting_balance - 1.0 : 0.0;
  // pct_of_start compares total to the starting balance: a total of 110 against 100 gives 0.1. A
  // starting balance of 0 gives 0 rather than a division by zero.
  record_fields::write_members(
      out, "balance", round_to(f.balance, 4), "bank", round_to(f.bank, 4), "position_cost",
      round_to(f.position_cost, 4), "total", round_to(f.total, 4), "grand_total",
      round_to(f.grand_total, 4), "pct_of_start", pct_of_start, "harvests", f.harvests,
      "total_trades", f.total_trades, "wins", f.wins, "losses", f.losses, "win_rate", f.win_rate,
      "realized_pnl", round_to(f.realized_pnl, 4), "per_trade", round_to(f.per_trade, 4));

  const auto no_live = [](const auto&) { return std::optional<double>(); };
  out.key("open_positions");
  // The live number is the age: with now = 1000 and entry_time = 940, age_seconds is 60.
  write_list(
      out, snapshot.state.positions, texts ? &texts->positions : nullptr, position_key,
      [now](const Position& p) { return std::optional<double>(now - p.entry_time); },
      [](JsonOut& o, const Position& p, LiveNumber& age) { write_open_position(o, p, age); });
  out.key("balance_history");
  write_list(out, history, texts ? &texts->history : nullptr, history_key, no_live,
             [](JsonOut& o, const HistoryPoint& h, LiveNumber&) {
               record_fields::write_record(o, h, kHistoryPoint);
             });
  out.key("recent_events");
  write_list(out, snapshot.events, texts ? &texts->events : nullptr, event_key, no_live,
             [](JsonOut& o, const Json& event, LiveNumber&) { o.value(event); });
  // The member is left out when there is nothing pending; pending_closes_of reads a missing member
  // as an empty list.
  if (!snapshot.pending_closes.empty()) {
    record_fields::write_members(out, "pending_closes",
                                 record_fields::records(snapshot.pending_closes, kBookedCloseForm));
  }
  out.end_object();
}

}  // namespace

// The reserve is only a size estimate that grows with the number of positions, history points and
// events; a larger text still fits.
std::string state_file_text(const StateSnapshot& snapshot, const std::vector<HistoryPoint>& history,
                            double now, StateFileTexts* texts) {
  if (!snapshot.config) throw std::runtime_error("no configuration to write");
  std::string text;
  text.reserve(1024 + 512 * snapshot.state.positions.size() + 128 * history.size() +
               512 * snapshot.events.size());
  PrettyJsonWriter out(text);
  write_state_document(out, snapshot, history, now, texts);
  // This is the usual path. A non-finite value in it leads to the second pass.
  if (out.finite()) return text;
  // A value that is not finite: the document names it in the refusal.
  JsonTreeWriter document;
  // The second pass passes nullptr for texts, so it writes every list in full and takes nothing
  // from the memo.
  write_state_document(document, snapshot, history, now, nullptr);
  // Per the header's contract, this throws NonFiniteJsonValue naming the value; write_state_file
  // catches it.
  return dump_finite_json(document.document(), 2);
}

namespace {

// The thrown message reads "<what> <path>: <strerror>", for example "could not write
// state.json.tmp: No space left on device".
[[noreturn]] void write_failed(const char* what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// The state file replaced through "<name>.tmp" and a rename, synced or not.
void replace_state_file(const std::filesystem::path& path, std::string_view text, bool durable) {
  // The durable path goes through write_file_atomic. The path below does the same temp-and-rename
  // without syncing.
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
  // release() hands the descriptor to ::close, so UniqueFd does not close it a second time. errno
  // is saved before unlink, which could change it.
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    write_failed("could not close", temp, error);
  }
  // Every failure above removes the temporary file, so a failed write leaves only the previous
  // state file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    write_failed("could not replace", path, error);
  }
}

}  // namespace

// The order matters: the history point must exist before points() is read, and the commit makes
// every signal row the file names durable before the file is replaced.
bool write_state_file(const StateSnapshot& snapshot, BalanceHistory& history, SignalLogger& logger,
                      double now, bool durable, std::string* failure, StateFileTexts* texts) {
  try {
    if (!snapshot.config) throw std::runtime_error("no configuration to write");
    history.record(snapshot.state, now, logger);
    logger.commit();
    // Texts from outside (questions) may hold invalid UTF-8: replaced, never a failure.
    replace_state_file(snapshot.config->state_json_path,
                       state_file_text(snapshot, history.points(), now, texts), durable);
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

// A missing key gives the fallback. A key holding a non-number or a non-finite number throws, and
// the caller then abandons the whole restore.
double number_or(const ReadJson& object, const char* key, double fallback) {
  const ReadJson* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
  const double number = value->get<double>();
  if (!std::isfinite(number)) throw std::runtime_error(std::string(key) + " is not finite");
  return number;
}

// The range check comes before the cast, which would otherwise be undefined. Inside the range the
// cast truncates toward zero: 3.7 gives 3 and -2.5 gives -2.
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
  // A missing or null signal_id reads as 0. A fractional or text id throws, and position_from's
  // caller skips that row.
  const ReadJson* value = member(row, "signal_id");
  if (!value || value->is_null()) return 0;
  if (!value->is_number_integer()) throw std::runtime_error("signal_id is not a whole number");
  return value->get<long long>();
}

// Only market_id is required. Missing numbers default to 0, and a missing entry_time defaults to
// now, so the position's age starts at 0.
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
  // The log holds a reference to the result, which must outlive it; both are locals of the same
  // restore call.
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
  // A failed move is logged but not thrown, so a restore never throws because of it.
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
  // A missing member gives an empty list. A member that is not a list throws, which fails the
  // whole read. A bad element is skipped and counted in skipped_rows.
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
  // A missing or non-numeric timestamp gives nullopt instead of an error.
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool state_file_exists(const std::string& path) {
  std::error_code ec;
  // When the check itself errors, this returns true, so the read is attempted and its failure is
  // logged with the real reason.
  return std::filesystem::exists(path, ec) || ec;  // an error: try, and learn why
}

}  // namespace

PaperRestore restore_paper_state(const std::string& state_path, BotState& state, double now) {
  const std::string tag = "[PAPER-RESTORE]";
  PaperRestore result;
  RestoreLog log(result);
  // The fresh balance is kept because a failed restore rebuilds the ledger from it.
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
    // Every field goes into this copy. The caller's state changes only at the move below, after
    // everything has parsed.
    BotState restored = state;
    // Each fallback is the fresh ledger's value, so a key missing from the file leaves that figure
    // as it was.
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
    // Everything but the balance returns to BotState's defaults, and the result is cleared of
    // anything set before the throw.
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

// The caller's ledger is never touched. A missing file gives an empty result, and an unreadable
// one is logged and moved aside like a paper restore.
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
