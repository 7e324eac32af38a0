// Two read routes of the built engine on large inputs:
//   GET /logs?lines=5000 on a 4 GB sparse log whose last 3 MB are real lines;
//   GET /trades?limit=500 on a signal database of 100,000 closed fills, as an
//   older engine left it (no index on the close time, no closed_trades copy:
//   the engine adds both when it opens the file).
// The engine runs as the desktop app launches the simulation (paused, no
// outside service reachable, a tick an hour), so what it reads during a call
// is the call's own doing: bytes read are the change of the engine's `rchar`
// (/proc/PID/io) across the call, the request's own socket bytes included.
//
// The Logs view polls /logs?lines=400 every 3 s and repaints what it gets, so
// its poll should cost the engine next to nothing (within 5 ms), and even the
// largest tail a call may ask for (5,000 lines, a 690 KB reply) should arrive
// before a user notices a wait (within 100 ms).
//
// Prints "control_reads: /logs?lines=5000 on a 4 GB log ... ms (target <= 100
// ms: met), ... bytes read per call", "control_reads: /logs?lines=400 (the Logs
// view's poll) ... ms (target <= 5 ms: met)" and "control_reads:
// /trades?limit=500 over 100000 fills: ... ms (target <= 3 ms: met), ... bytes
// read per call of a ...-byte file (target <= 1000000: met)" (the page's
// polls while no trade closes: the engine keeps the body it read), then the
// first call's figures, which read the file as a call after a close does.
// ENGINE=path measures another build.
#include <fcntl.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_bench_support.h"
#include "engine/files/signal_logger.h"
#include "tests/support/older_signal_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvane::bench::read_text;

constexpr std::uint64_t kLogBytes = 4ull << 30;  // 4 GiB
constexpr std::uint64_t kRealTail = 3'000'000;   // real lines at the end
constexpr int kFills = 100'000;
constexpr int kCalls = 50;
constexpr double kTradesTargetMs = 3.0;
constexpr long long kTradesReadTarget = 1'000'000;
constexpr double kLogsTargetMs = 100.0;
constexpr double kLogsViewTargetMs = 5.0;

// A sparse file of `size` bytes whose last `tail` bytes are log lines.
bool write_sparse_log(const fs::path& path, std::uint64_t size, std::uint64_t tail) {
  std::string text;
  for (int i = 0; text.size() < tail; ++i) {
    text += "04:12:" + std::to_string(10 + i % 50) +
            " [INFO] Kalshi scan: 1432 total, 611 sports kept (nonsports:0, parse_fail:0, "
            "wide_spread:" +
            std::to_string(i % 97) + ", thin_vol:12, thin_oi:3) line " + std::to_string(i) + "\n";
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size - text.size())) == 0 &&
            ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(size - text.size())) ==
                static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// The signal log's own schema without an index on the close time and without
// the closed_trades copy (nor the triggers that keep it), as in a file of an
// older engine, then `count` signals each with a closed fill.
bool write_closed_fills(const fs::path& db, int count) {
  { quorvane::SignalLogger schema(db.string(), true); }
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(handle,
                         "DROP INDEX IF EXISTS ix_fills_closed_trades; "
                         "DROP INDEX IF EXISTS ix_fills_closed_ts",
                         nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(handle, quorvane::testing::kDropClosedTradesCopy, nullptr, nullptr,
                         nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* signal = nullptr;
  sqlite3_stmt* fill = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(handle,
                          "INSERT INTO signals (ts_utc, market_id, question, side, source, "
                          "confidence, entry_price, fair_price, edge, raw_edge, score, "
                          "kelly_fraction, rationale, entered, entered_size, dry_run) VALUES "
                          "(?, ?, ?, 'YES', 'market_fav_hockey', 'MED', 0.55, 0.62, 0.04, 0.07, "
                          "1.2, 0.1, 'favourite holds', 1, 5.5, 1)",
                          -1, &signal, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(handle,
                          "INSERT INTO fills (signal_id, opened_ts, closed_ts, close_reason, "
                          "close_price, pnl, pnl_pct) VALUES (?, ?, ?, ?, 0.6, 0.5, 0.0909)",
                          -1, &fill, nullptr) == SQLITE_OK;
  const double start = 1.77e9;
  for (int i = 0; ok && i < count; ++i) {
    const std::string ticker = "KXNHLGAME-26MAR01T" + std::to_string(i) + "-T";
    const std::string question = "Team " + std::to_string(i) + " at Rivals Winner?";
    sqlite3_bind_double(signal, 1, start + i * 60.0);
    sqlite3_bind_text(signal, 2, ticker.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(signal, 3, question.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(signal) == SQLITE_DONE;
    sqlite3_reset(signal);
    sqlite3_bind_int64(fill, 1, sqlite3_last_insert_rowid(handle));
    sqlite3_bind_double(fill, 2, start + i * 60.0);
    // Closes in an order of their own, some sharing one close time.
    sqlite3_bind_double(fill, 3, start + ((i * 7919) % count) * 60.0 + 30.0 * (i % 3 == 0));
    sqlite3_bind_text(fill, 4, i % 4 == 0 ? "SL" : "TP", -1, SQLITE_STATIC);
    ok = ok && sqlite3_step(fill) == SQLITE_DONE;
    sqlite3_reset(fill);
  }
  sqlite3_finalize(signal);
  sqlite3_finalize(fill);
  ok = ok && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return ok;
}

// The engine's bytes read so far (rchar of /proc/PID/io), or -1.
long long rchar(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  while (in >> name >> value) {
    if (name == "rchar:") return value;
  }
  return -1;
}

struct Figures {
  double first_ms = 0.0;  // the first call (for /trades the read of the file itself)
  long long first_bytes = 0;
  double median_ms = 0.0;
  double worst_ms = 0.0;
  long long median_bytes = 0;
  std::size_t reply_bytes = 0;
  std::string reply;  // the last call's
};

// `kCalls` calls of `path` (after one warm-up call).
bool measure(httplib::Client& client, const httplib::Headers& auth, pid_t pid,
             const std::string& path, Figures& out) {
  std::vector<double> times;
  std::vector<long long> bytes;
  for (int i = 0; i <= kCalls; ++i) {
    const long long before = rchar(pid);
    const auto started = Clock::now();
    const httplib::Result reply = client.Get(path, auth);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const long long after = rchar(pid);
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "control_reads: %s answered %d\n", path.c_str(),
                   reply ? reply->status : -1);
      return false;
    }
    if (i == 0) {  // warm-up
      out.first_ms = ms;
      out.first_bytes = after - before;
      continue;
    }
    times.push_back(ms);
    bytes.push_back(after - before);
    out.reply_bytes = reply->body.size();
    out.reply = reply->body;
  }
  std::sort(times.begin(), times.end());
  std::sort(bytes.begin(), bytes.end());
  out.median_ms = times[times.size() / 2];
  out.worst_ms = times.back();
  out.median_bytes = bytes[bytes.size() / 2];
  return true;
}

// Port and token once the engine has published them.
bool wait_published(const fs::path& data, const fs::path& home, int& port, std::string& token) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const auto info = nlohmann::json::parse(read_text(data / "runtime_paper.json"), nullptr, false);
    if (info.is_object() && info.contains("port")) {
      port = info["port"].get<int>();
      token = read_text(home / ".quorvane" / "api_token");
      return !token.empty();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-control-reads-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  int result = 1;
  pid_t pid = -1;
  do {
    if (!write_sparse_log(dir / "paper-bot.log", kLogBytes, kRealTail)) {
      std::fprintf(stderr, "control_reads: could not write the sparse log\n");
      break;
    }
    const fs::path db = dir / "veltrix_paper_signals.db";
    if (!write_closed_fills(db, kFills)) {
      std::fprintf(stderr, "control_reads: could not write the signal database\n");
      break;
    }
    const auto db_bytes = static_cast<long long>(fs::file_size(db));
    const auto engine = quorvane::bench::private_engine_copy(dir);
    if (!engine) break;
    const std::vector<std::string> args = quorvane::bench::paper_engine_args(
        dir, "http://127.0.0.1:9/trade-api/v2", {"--interval", "3600"});
    pid = quorvane::bench::spawn_engine(*engine, args, home);
    int port = 0;
    std::string token;
    if (!wait_published(dir, home, port, token)) {
      std::fprintf(stderr, "control_reads: the engine published no port\n");
      break;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    Figures logs, view, trades;
    if (!measure(client, auth, pid, "/logs?lines=5000", logs)) break;
    if (!measure(client, auth, pid, "/logs?lines=400", view)) break;
    if (!measure(client, auth, pid, "/trades?limit=500", trades)) break;
    const auto trade_rows = nlohmann::json::parse(trades.reply, nullptr, false);
    const std::size_t rows = trade_rows.is_array() ? trade_rows.size() : 0;
    std::fprintf(stderr,
                 "/logs: worst %.2f ms, reply %zu bytes; the view's poll: worst %.2f ms; /trades: "
                 "worst %.2f ms, reply %zu bytes, %zu rows, %lld bytes read per row (%d calls "
                 "each)\n",
                 logs.worst_ms, logs.reply_bytes, view.worst_ms, trades.worst_ms,
                 trades.reply_bytes, rows,
                 rows ? trades.median_bytes / static_cast<long long>(rows) : 0LL, kCalls);
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf(
        "control_reads: /logs?lines=5000 on a 4 GB log %.2f ms (target <= %.0f ms: %s), %lld "
        "bytes read per call\n",
        logs.median_ms, kLogsTargetMs, verdict(logs.median_ms <= kLogsTargetMs), logs.median_bytes);
    std::printf(
        "control_reads: /logs?lines=400 (the Logs view's poll) %.2f ms (target <= %.0f ms: %s)\n",
        view.median_ms, kLogsViewTargetMs, verdict(view.median_ms <= kLogsViewTargetMs));
    std::printf(
        "control_reads: /trades?limit=500 over %d fills: %.2f ms (target <= %.0f ms: %s), %lld "
        "bytes read per call of a %lld-byte file (target <= %lld: %s)\n",
        kFills, trades.median_ms, kTradesTargetMs, verdict(trades.median_ms <= kTradesTargetMs),
        trades.median_bytes, db_bytes, kTradesReadTarget,
        verdict(trades.median_bytes <= kTradesReadTarget));
    // The calls above find the body kept since the first; this is what a call costs once a
    // close has been written (the read of the file).
    std::printf(
        "control_reads: /trades?limit=500 over %d fills, the first call after a close: %.2f ms "
        "(target <= %.0f ms: %s), %lld bytes read (target <= %lld: %s)\n",
        kFills, trades.first_ms, kTradesTargetMs, verdict(trades.first_ms <= kTradesTargetMs),
        trades.first_bytes, kTradesReadTarget, verdict(trades.first_bytes <= kTradesReadTarget));
    result = 0;
  } while (false);
  if (pid > 0) {
    kill(pid, SIGTERM);
    quorvane::bench::reap(pid);
  }
  fs::remove_all(dir);
  return result;
}
