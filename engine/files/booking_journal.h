// The booking journal: an append-only file beside the state file
// ("<state file>.journal", engine_files.h) that makes bookings durable between
// two state writes with one write and one sync, where a state write costs a
// whole file.
//
// Its first line names the state file it continues: {"journal":1,"after":T},
// T being that file's "timestamp", or null when there was none. Every further
// line is one record, a JSON object (bookings.h says what they hold), or the
// same header again: a state write that holds every record above it. A
// restart replays the records after the header of the state file it finds
// (and those after any later header), so records that a state write already
// holds are never applied twice, whenever the crash came.
//
// A state write that follows bookings already synced here is not synced
// itself: the journal only gains its header (written with the next sync), so
// that a state file lost with the machine leaves the one before it, whose
// header the journal still holds with every record after it. A state write
// that finds the journal quiet (nothing staged since the last), or holding a
// booking that never became durable here, or grown large, is synced, and the
// journal starts over after it.
//
// Records are staged in the order of the ledger changes they record (under
// the ledger lock) and written in that order by whoever writes first: a write
// carries every staged record, so one sync may carry the records of several
// threads. A Fold keeps writers out while a state file is written. Nothing
// here throws to its caller.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/os/unique_fd.h"

namespace quorvane {

// A staged record's place in the journal's order; 0 is none.
using JournalTicket = std::uint64_t;

// One line after a header: a whole record, or a damaged line.
struct JournalEntry {
  std::size_t line = 0;                  // its line in the file (1 = the first)
  std::optional<nlohmann::json> record;  // nothing: the line is not a whole record
};

// The lines after one header, up to the next.
struct JournalSegment {
  std::optional<double> after;  // the state file that holds everything before it
  std::vector<JournalEntry> entries;
};

// What a journal file holds.
struct JournalContents {
  bool found = false;                    // the file exists and is not empty
  bool header = false;                   // its first line is a whole header
  std::optional<double> after;           // the newest header's state file (nothing: none)
  std::vector<nlohmann::json> records;   // the whole records after the newest header, in order
  std::vector<JournalSegment> segments;  // every header's lines, oldest first
  bool torn_tail = false;                // the last line was cut off while written (ignored)
  std::size_t damaged_line =
      0;               // the first line that is not a record (1 = the header), 0 when none
  std::string damage;  // what is wrong with it (and how many more are)

  // The segment of the state file written at `state_timestamp` (the newest
  // with that header), or nothing when the journal does not continue it.
  std::optional<std::size_t> segment_after(const std::optional<double>& state_timestamp) const;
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
  // The same for a record already written as its line (line_of's form).
  JournalTicket stage_line(std::string line);
  JournalTicket last_staged() const;

  // Writes every queued record in one write, without a sync: a crash of the
  // process keeps them, one of the machine may not. False, with a warning,
  // when the file cannot be written; the records stay queued for the next
  // write or state write.
  bool write();
  // Makes every record staged up to `through` durable: writes all queued
  // records and syncs the file. False, with a warning, when the file cannot
  // be written or synced; the records stay queued.
  bool flush(JournalTicket through);
  // Written and synced, or held by a state file written since.
  bool is_durable(JournalTicket ticket) const;
  // Records staged that are not durable yet.
  bool holds_undurable() const;
  // Why the last write or sync failed; empty once one succeeded.
  std::string failure() const;

  // Held while a state file is written: no record is written meanwhile.
  class Fold {
   public:
    explicit Fold(BookingJournal& journal);
    Fold(const Fold&) = delete;
    Fold& operator=(const Fold&) = delete;

    // Whether this state write should be synced and the journal start over
    // after it: nothing was staged since the last state write, a record up
    // to `through` is not durable here, or the file has grown large.
    bool start_over_due(JournalTicket through) const;

    // The state file written with "timestamp" `state_timestamp` holds every
    // record staged up to `through`: they are durable, and the journal goes on
    // after that file with `carried` (records that outlive it). With
    // `start_over` (the state file is synced) the journal starts over;
    // otherwise it gains the header of that file, then `carried`.
    void folded(JournalTicket through, double state_timestamp,
                std::vector<std::string> carried_lines, bool start_over = true);

   private:
    BookingJournal& journal_;
    std::lock_guard<std::mutex> writing_;
  };

  // A record as the line the journal writes for it ("\n" ended), or nothing
  // when it holds a number that is not finite.
  static std::optional<std::string> line_of(const nlohmann::ordered_json& record);

 private:
  // A line waiting to be written or synced; headers and carried records have
  // no ticket.
  struct Queued {
    JournalTicket ticket = 0;
    std::string line;
  };

  // Hold io_mutex_ for these.
  bool write_queued();  // writes what is not written yet
  bool sync();          // syncs what is written
  bool open_file();
  bool start_over();
  // After a failure: whether the file can be written and synced again.
  void probe();
  void fail(std::string why);

  const std::filesystem::path path_;
  mutable std::mutex queue_mutex_;
  std::deque<Queued> queued_;  // staged, not yet durable, in order
  JournalTicket last_staged_ = 0;
  JournalTicket durable_through_ = 0;
  JournalTicket folded_through_ = 0;  // the last state write held every record up to this
  std::string failure_;

  std::mutex io_mutex_;      // one writer of the file at a time; held by a Fold
  os::UniqueFd fd_;          // the file, opened for appending at the first write
  std::size_t written_ = 0;  // queued_'s lines written to the file (the first ones)
  std::uintmax_t size_ = 0;  // the file's size with them
  std::uintmax_t synced_size_ = 0;
  std::optional<double> after_;
  bool start_over_ = false;
  std::vector<std::string> carried_;  // the lines the file starts over with
};

}  // namespace quorvane
