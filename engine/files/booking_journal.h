// The booking journal: an append-only file beside the state file
// ("<state file>.journal", engine_files.h) that makes a booking durable the
// moment it is made, with one write and one sync, where a state write costs a
// whole file. The state file is written once per tick and folds the journal
// in; the journal then starts over.
//
// Its first line names the state file it continues: {"journal":1,"after":T},
// T being that file's "timestamp", or null when there was none. Every further
// line is one record, a JSON object (bookings.h says what they hold). A
// restart replays a journal only over the state file it names, so records
// that a state write already holds are never applied twice, whenever the
// crash came.
//
// Records are staged in the order of the ledger changes they record (under
// the ledger lock) and written in that order by whoever makes them durable
// first: a flush writes every staged record, so one sync may carry the records
// of several threads. A Fold keeps writers out while a state file is written.
// Nothing here throws to its caller.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// A staged record's place in the journal's order; 0 is none.
using JournalTicket = std::uint64_t;

// What a journal file holds.
struct JournalContents {
  bool found = false;                   // the file exists and is not empty
  bool header = false;                  // its first line is a whole header
  std::optional<double> after;          // the state file it continues (nothing: none)
  std::vector<nlohmann::json> records;  // the whole records before any damage, in order
  bool torn_tail = false;               // the last line was cut off while written (ignored)
  std::size_t damaged_line =
      0;               // a line before the end that is not a record (1 = the header), 0 when none
  std::string damage;  // what is wrong with it
};

// Reads a journal; a file that cannot be read counts as damaged at line 1.
JournalContents read_booking_journal(const std::filesystem::path& path);

class BookingJournal {
 public:
  // `after`: the state file the journal continues. With `keep_file` the file
  // on disk already continues it and new records follow its own; otherwise it
  // is started over (emptied) at once.
  BookingJournal(std::filesystem::path path, std::optional<double> after, bool keep_file);
  BookingJournal(const BookingJournal&) = delete;
  BookingJournal& operator=(const BookingJournal&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Queues one record. Call in the order of the changes the records describe
  // (under the ledger lock). A record holding a number that is not finite is
  // refused with an error logged: its ticket 0 never becomes durable.
  JournalTicket stage(const nlohmann::ordered_json& record);
  JournalTicket last_staged() const;

  // Makes every record staged up to `through` durable: writes all queued
  // records in one write and syncs the file. False, with a warning, when the
  // file cannot be written; the records stay queued for the next flush or
  // state write.
  bool flush(JournalTicket through);
  // Written and synced, or held by a state file written since.
  bool is_durable(JournalTicket ticket) const;

  // Held while a state file is written: no record is written meanwhile.
  class Fold {
   public:
    explicit Fold(BookingJournal& journal);
    Fold(const Fold&) = delete;
    Fold& operator=(const Fold&) = delete;

    // The state file written with "timestamp" `state_timestamp` holds every
    // record staged up to `through`: they are durable, and the journal starts
    // over after that file with `carried` (records that outlive it).
    void folded(JournalTicket through, double state_timestamp,
                std::vector<std::string> carried_lines);

   private:
    BookingJournal& journal_;
    std::lock_guard<std::mutex> writing_;
  };

  // A record as the line the journal writes for it ("\n" ended), or nothing
  // when it holds a number that is not finite.
  static std::optional<std::string> line_of(const nlohmann::ordered_json& record);

 private:
  bool append(const std::string& lines);  // hold io_mutex_
  bool start_over();                      // hold io_mutex_

  const std::filesystem::path path_;
  mutable std::mutex queue_mutex_;
  std::deque<std::pair<JournalTicket, std::string>> queued_;  // staged, not yet written
  JournalTicket last_staged_ = 0;
  JournalTicket durable_through_ = 0;  // guarded by queue_mutex_

  std::mutex io_mutex_;  // one writer of the file at a time; held by a Fold
  std::optional<double> after_;
  bool start_over_ = false;
  std::vector<std::string> carried_;  // the lines the file starts over with
};

}  // namespace quorvane
