// The state file: a JSON snapshot of the ledger written once per tick and at
// shutdown (through "<name>.tmp" and an atomic rename), the in-memory balance
// history it carries, the once-a-minute equity snapshot it records in the
// signal log, and the restore that reads it back at start. Between two state
// writes each booking is made durable by the booking journal
// (booking_journal.h), which a state write folds in.
//
// Besides the ledger the file carries the closes whose fill and CSV rows may
// not be written yet ("pending_closes", only when there are any); a restart
// writes what the logs lack (close_journal.h).
//
// A file that cannot be read (json_file.h: too big, too deep, not JSON, a
// non-finite number) or whose ledger is wrongly typed is moved aside to
// "<name>.unreadable-<unix seconds>" before a fresh ledger starts, so that the
// next write never destroys it.
//
// Nothing here depends on the engine object: the writer takes everything it
// writes as a StateSnapshot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/files/close_journal.h"
#include "engine/files/text_memo.h"
#include "engine/model/config.h"
#include "engine/model/records.h"

namespace quorvane {

class SignalLogger;

inline constexpr int kStateSchemaVersion = 1;
inline constexpr double kEquitySnapshotSeconds = 60.0;

// One history point of the state file.
struct HistoryPoint {
  double ts = 0.0;
  double grand_total = 0.0;
  double balance = 0.0;
  double bank = 0.0;
};

// The engine's balance history (newest last, at most `max_points`, memory
// only) and the rhythm of equity snapshots: at most one per 60 seconds, the
// first at the first write of the process. Safe to use from several threads.
class BalanceHistory {
 public:
  explicit BalanceHistory(int max_points);

  // Appends the ledger's point at `now`, dropping the oldest beyond the cap,
  // and writes an equity snapshot through `logger` when one is due. A ledger
  // whose totals are not finite records nothing.
  void record(const BotState& state, double now, SignalLogger& logger);

  std::vector<HistoryPoint> points() const;
  double last_snapshot_ts() const;

 private:
  mutable std::mutex mutex_;
  std::size_t max_points_;
  std::vector<HistoryPoint> points_;
  double last_snapshot_ts_ = 0.0;
};

// Everything one state write needs from the engine.
struct StateSnapshot {
  std::shared_ptr<const Config> config;  // state_json_path names the file
  BotState state;                        // a copy of the ledger
  bool running = false;                  // false at shutdown
  bool paused = false;
  bool dry_run = false;
  double started_at = 0.0;
  std::vector<nlohmann::ordered_json> events;  // the last 30 of the feed, oldest first
  std::vector<BookedClose> pending_closes;     // closes whose rows may not be written yet
};

// The texts of the state file's lists (open positions, history points,
// recent events) as one engine's last state write gave them, for its next
// write to copy where they have not changed (text_memo.h). Used by one
// writer at a time.
struct StateFileTexts {
  TextMemo<std::string> positions;
  TextMemo<std::string> history;
  TextMemo<std::string> events;
};

// The state file's text for `snapshot` at `now` with `history` (oldest first),
// indented by 2, invalid UTF-8 replaced; written without building the
// document, copying what `texts` (when given) kept of the last write's lists.
// Throws NonFiniteJsonValue naming a value that is not finite.
std::string state_file_text(const StateSnapshot& snapshot, const std::vector<HistoryPoint>& history,
                            double now, StateFileTexts* texts = nullptr);

// One state write at `now` (its "timestamp"): records the history point (and
// an equity snapshot when due), commits the signal log's open batch, so that
// every row the file names is on disk first, then replaces the state file
// through "<name>.tmp" and a rename. With `durable` the new file and the
// rename are synced before it returns; without, a crash of the process keeps
// the file, one of the machine may leave the previous one (the booking
// journal then holds what came since, booking_journal.h).
// Never throws and returns false on failure, the previous file staying intact:
// a value that is not finite logs the error "state write failed: {where} is
// not a finite number ...", anything else the warning "state write failed:
// {e}"; `failure`, when given, receives the reason.
// `texts`: as for state_file_text.
bool write_state_file(const StateSnapshot& snapshot, BalanceHistory& history, SignalLogger& logger,
                      double now = now_seconds(), bool durable = true,
                      std::string* failure = nullptr, StateFileTexts* texts = nullptr);

// What a restore did; `log_lines` are the lines it logged, in order.
struct PaperRestore {
  bool restored = false;                    // the ledger was taken from the file
  int positions = 0;                        // positions restored
  int skipped_rows = 0;                     // bad position rows and bad pending closes skipped
  std::vector<BookedClose> pending_closes;  // whose rows may be missing
  std::optional<double> timestamp;          // the file's "timestamp", when it was read
  std::optional<std::filesystem::path> moved_aside;  // where an unreadable file went
  std::vector<std::string> log_lines;
};

// Restores a paper ledger from the state file. `state` holds the fresh ledger
// on entry (balance = starting_balance); balance, bank, counters and the open
// positions (with their signal ids) are taken from the file, a bad position
// row is skipped, and an unreadable or wrongly typed file is moved aside and
// leaves the fresh ledger. Never throws.
PaperRestore restore_paper_state(const std::string& state_path, BotState& state,
                                 double now = now_seconds());

// A live engine's start: its ledger comes from the exchange, so only the
// pending closes are read (an unreadable file is moved aside all the same).
// Never throws.
PaperRestore read_pending_closes(const std::string& state_path, double now = now_seconds());

}  // namespace quorvane
