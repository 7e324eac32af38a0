/*
 * Reads and writes the booking journal beside a state file. read_booking_journal splits the file
 * into lines and groups them into a segment under each header, keeping the whole records of the
 * newest segment. BookingJournal queues staged lines under queue_mutex_ and appends them in one
 * write under io_mutex_; a sync then pops them from queued_ and raises durable_through_. A Fold
 * holds io_mutex_ through a state write and then either drops the folded lines and starts the file
 * over, or slots a header and carried lines in after what is already written. Failures are kept in
 * failure_ and logged, and a failed write or sync is cut back with ftruncate so no partial line
 * stays behind.
 */
#include "engine/files/booking_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "engine/base/atomic_file.h"
#include "engine/base/log.h"
#include "engine/base/os/unique_fd.h"
#include "engine/base/os/whole_file.h"
#include "engine/base/os/write_all.h"
#include "engine/files/json_file.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {

// Written as "journal" in every header; header_of refuses any other value.
constexpr int kJournalFormat = 1;
constexpr std::size_t kMaxJournalBytes = 64u * 1024u * 1024u;
// A journal grown past this starts over at the next state write, busy or not.
constexpr std::uintmax_t kStartOverBytes = 4u * 1024u * 1024u;

// A missing timestamp is written as null, which header_of reads back as an empty "after".
std::string header_line(const std::optional<double>& after) {
  Json header = Json::object();
  header["journal"] = kJournalFormat;
  header["after"] = after ? Json(*after) : Json(nullptr);
  return header.dump() + "\n";
}

// For example "could not write <path>: " followed by the strerror text of `error`.
std::string system_error(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Reads errno at the moment of the call.
std::string system_error(const char* what, const std::filesystem::path& path) {
  return system_error(what, path, errno);
}

// The header {"journal":1,"after":T}: its "after", or nothing when `value` is
// not a header.
std::optional<std::optional<double>> header_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto format = value.find("journal");
  const auto after = value.find("after");
  // The format must be an integer equal to kJournalFormat and "after" null or a number; any other
  // members are ignored.
  if (format == value.end() || !format->is_number_integer() || *format != kJournalFormat ||
      after == value.end() || !(after->is_null() || after->is_number()))
    return std::nullopt;
  // Both arms become std::optional<double>, so a null "after" gives an engaged result holding an
  // empty value, unlike the not-a-header returns above.
  return after->is_number() ? std::optional<double>(after->get<double>()) : std::nullopt;
}

// Appended to each warning about a failed open, write or sync.
constexpr const char* kWaits = "; the booking waits for the next state write";

}  // namespace

std::optional<std::size_t> JournalContents::segment_after(
    const std::optional<double>& state_timestamp) const {
  // Searches from the newest segment, so the last header with that timestamp wins; two empty
  // optionals compare equal, so a null header matches an empty timestamp.
  for (std::size_t i = segments.size(); i-- > 0;) {
    if (segments[i].after == state_timestamp) return i;
  }
  return std::nullopt;
}

JournalContents read_booking_journal(const std::filesystem::path& path) {
  JournalContents out;
  os::WholeFile file = os::read_whole_file(path, kMaxJournalBytes);
  // A missing file leaves every field at its default, found included.
  if (file.missing()) return out;
  out.found = true;
  if (!file.ok()) {
    out.damaged_line = 1;
    out.damage = file.failure == os::WholeFile::Failure::kTooLarge
                     ? path.string() + " is larger than 64 MB"
                     : system_error(file.failure == os::WholeFile::Failure::kOpen ? "cannot open"
                                                                                  : "cannot read",
                                    path, file.error);
    return out;
  }
  const std::string& text = file.bytes;
  // An empty file counts as not found, like a missing one.
  if (text.empty()) {
    out.found = false;
    return out;
  }
  std::size_t start = 0;
  std::size_t line = 0;
  int damaged = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ++line;
    // The last line without "\n" is neither a record nor damage; its number is still counted in
    // `line`.
    if (end == std::string::npos) {
      out.torn_tail = true;  // cut off while it was written
      break;
    }
    const std::string_view piece(text.data() + start, end - start);
    start = end + 1;
    // Parses without throwing: bad JSON comes back discarded.
    nlohmann::json value = nlohmann::json::parse(piece, nullptr, false);
    const bool whole = !value.is_discarded() && value.is_object() && !non_finite_member(value);
    const auto header = whole ? header_of(value) : std::nullopt;
    if (line == 1) {
      if (!header) {
        out.damaged_line = 1;
        out.damage = "the first line is not a journal header";
        return out;
      }
      out.header = true;
    }
    if (header) {
      out.segments.push_back({*header, {}});
      continue;
    }
    JournalEntry entry{line, std::nullopt};
    if (whole) {
      entry.record = std::move(value);
    } else if (damaged++ == 0) {
      out.damaged_line = line;
    }
    out.segments.back().entries.push_back(std::move(entry));
  }
  // Reached only when the first line was itself torn: found is true but header stays false.
  if (out.segments.empty()) return out;  // the header itself was cut off
  if (damaged > 0) {
    out.damage = "line " + std::to_string(out.damaged_line) + " is not a whole record";
    if (damaged > 1) out.damage += " (nor are " + std::to_string(damaged - 1) + " more)";
  }
  // Earlier segments stay only in `segments`, where segment_after can find them.
  const JournalSegment& newest = out.segments.back();
  out.after = newest.after;
  for (const JournalEntry& entry : newest.entries) {
    if (entry.record) out.records.push_back(*entry.record);
  }
  return out;
}

// --- the journal ---------------------------------------------------------------------

BookingJournal::BookingJournal(std::filesystem::path path, std::optional<double> after,
                               bool keep_file)
    : path_(std::move(path)), after_(after), start_over_(!keep_file) {
  // start_over needs io_mutex_; when it fails, start_over_ stays true and write_queued tries
  // again.
  std::lock_guard writing(io_mutex_);
  if (start_over_) start_over();  // failing, the first record tries again
}

std::optional<std::string> BookingJournal::line_of(const Json& record) {
  if (const auto where = non_finite_member(record)) return std::nullopt;
  // Texts from outside (questions) may hold invalid UTF-8: replaced, never a failure.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

JournalTicket BookingJournal::stage(const Json& record) {
  std::optional<std::string> line = line_of(record);
  if (!line) {
    log_main().error("[journal] a booking was not journalled: {} is not a finite number",
                     non_finite_member(record).value_or("a value"));
    // Ticket 0 is never durable, and flush(0) returns false.
    return 0;
  }
  return stage_line(std::move(*line));
}

JournalTicket BookingJournal::stage_line(std::string line) {
  std::lock_guard guard(queue_mutex_);
  // Tickets start at 1 and rise by one per staged line, so staged lines in queued_ keep ticket
  // order.
  queued_.push_back({++last_staged_, std::move(line)});
  return last_staged_;
}

JournalTicket BookingJournal::last_staged() const {
  std::lock_guard guard(queue_mutex_);
  return last_staged_;
}

bool BookingJournal::is_durable(JournalTicket ticket) const {
  std::lock_guard guard(queue_mutex_);
  return ticket != 0 && ticket <= durable_through_;
}

bool BookingJournal::holds_undurable() const {
  std::lock_guard guard(queue_mutex_);
  // Header and carried lines have ticket 0 and do not count.
  return std::any_of(queued_.begin(), queued_.end(), [](const Queued& q) { return q.ticket; });
}

std::string BookingJournal::failure() const {
  std::lock_guard guard(queue_mutex_);
  return failure_;
}

void BookingJournal::fail(std::string why) {
  std::lock_guard guard(queue_mutex_);
  failure_ = std::move(why);
}

bool BookingJournal::write() {
  std::lock_guard writing(io_mutex_);
  return write_queued();
}

bool BookingJournal::flush(JournalTicket through) {
  if (through == 0) return false;
  // Already durable: no need to wait for io_mutex_.
  if (is_durable(through)) return true;
  std::lock_guard writing(io_mutex_);
  if (!write_queued() || !sync()) return false;
  // Checked again because only the tickets staged before write_queued copied the queue were
  // written.
  return is_durable(through);
}

bool BookingJournal::open_file() {
  // fd_ is reset after a start over or a failed cut back, which makes this reopen and re-read the
  // size.
  if (fd_) return true;
  // O_APPEND puts every write at the end of the file; a new file gets mode 0644.
  os::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    fail(system_error("could not open", path_));
    log_main().warn("[journal] {}{}", system_error("could not open", path_), kWaits);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    fail(system_error("could not read the size of", path_));
    log_main().warn("[journal] {}{}", system_error("could not read the size of", path_), kWaits);
    return false;
  }
  fd_ = std::move(fd);
  // The size on opening counts as synced, so a failed sync cuts back no further than this.
  size_ = synced_size_ = static_cast<std::uintmax_t>(info.st_size);
  return true;
}

bool BookingJournal::write_queued() {
  // A pending start over comes first, so no queued line goes into a file that is about to be
  // emptied.
  if (start_over_ && !start_over()) {
    fail("could not start " + path_.string() + " over");
    return false;
  }
  std::string text;
  std::size_t lines = 0;
  {
    std::lock_guard guard(queue_mutex_);
    // Only the lines after the first written_ are copied; lines staged after this copy wait for
    // the next write.
    for (std::size_t i = written_; i < queued_.size(); ++i) text += queued_[i].line;
    lines = queued_.size();
  }
  if (lines == written_) return true;
  if (!open_file()) return false;
  // An empty file gets the header first, so its first line is always one read_booking_journal
  // accepts.
  if (size_ == 0) text.insert(0, header_line(after_));
  if (const int error = os::write_all(fd_.get(), text); error != 0) {
    fail(system_error("could not write", path_, error));
    log_main().warn("[journal] {}{}", system_error("could not write", path_, error), kWaits);
    // No part of a failed write stays behind to be taken for a record.
    if (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) {
      log_main().error("[journal] {}", system_error("could not cut back", path_));
      fd_.reset();  // its size is unknown now: read again at the next write
    }
    return false;
  }
  // size_ includes the header, while written_ counts only queued_ lines, which the header is not.
  size_ += text.size();
  written_ = lines;
  return true;
}

bool BookingJournal::sync() {
  if (written_ == 0) return true;  // nothing written since the last sync
  if (::fdatasync(fd_.get()) != 0) {
    const int error = errno;
    fail(system_error("could not write", path_, error));
    log_main().warn("[journal] {}{}", system_error("could not write", path_, error), kWaits);
    // What the failed sync covered may never reach the disk: cut back to the
    // last sync, and write it again next time.
    if (::ftruncate(fd_.get(), static_cast<off_t>(synced_size_)) != 0) {
      log_main().error("[journal] {}", system_error("could not cut back", path_));
      fd_.reset();
    }
    // Every queued line counts as unwritten again, so the next write appends them all from
    // queued_'s front.
    size_ = synced_size_;
    written_ = 0;
    return false;
  }
  // Only now do the written lines leave queued_.
  synced_size_ = size_;
  std::lock_guard guard(queue_mutex_);
  for (; written_ > 0; --written_) {
    // max keeps ticket-0 lines from lowering it: written lines with tickets 0, 4, 5 leave
    // durable_through_ at 5.
    durable_through_ = std::max(durable_through_, queued_.front().ticket);
    queued_.pop_front();
  }
  failure_.clear();
  return true;
}

// Used when nothing is queued, so write_queued would return early and leave failure_ set; failure_
// clears only once a header, if needed, is written and synced.
void BookingJournal::probe() {
  if (!open_file()) return;
  if (size_ == 0) {
    const std::string header = header_line(after_);
    if (os::write_all(fd_.get(), header) != 0) {
      // If cutting back fails, the descriptor is dropped so the size is read again.
      if (::ftruncate(fd_.get(), 0) != 0) fd_.reset();
      return;
    }
    size_ = header.size();
  }
  if (::fdatasync(fd_.get()) != 0) return;
  synced_size_ = size_;
  std::lock_guard guard(queue_mutex_);
  failure_.clear();
}

bool BookingJournal::start_over() {
  // Emptying is enough: the next write_queued sees size_ 0 and writes the header. A file that does
  // not exist yet counts as emptied.
  if (carried_.empty()) {
    const int done = fd_ ? ::ftruncate(fd_.get(), 0) : ::truncate(path_.c_str(), 0);
    if (done != 0 && errno != ENOENT) {
      log_main().warn("[journal] {}", system_error("could not start over", path_));
      return false;
    }
    size_ = synced_size_ = 0;
  } else {
    // With carried lines the file is replaced through write_file_atomic with the header followed
    // by them.
    std::string text = header_line(after_);
    for (const std::string& line : carried_) text += line;
    try {
      write_file_atomic(path_, text);
    } catch (const std::exception& e) {
      log_main().warn("[journal] could not start over: {}", e.what());
      return false;
    }
    fd_.reset();  // a new file: opened again at the next write
  }
  // Reached only on success; a failure keeps start_over_ and carried_ for the next try.
  start_over_ = false;
  carried_.clear();
  return true;
}

// The lock is taken here and held until the Fold is destroyed, so start_over_due and folded always
// run under io_mutex_.
BookingJournal::Fold::Fold(BookingJournal& journal)
    : journal_(journal), writing_(journal.io_mutex_) {}

bool BookingJournal::Fold::start_over_due(JournalTicket through) const {
  std::lock_guard guard(journal_.queue_mutex_);
  // through == folded_through_ means nothing was staged since the last state write; a pending
  // failure or a journal past 4 MB also calls for a start over.
  if (through == journal_.folded_through_ || journal_.start_over_ || !journal_.failure_.empty() ||
      journal_.size_ > kStartOverBytes)
    return true;
  // Any queued ticket up to `through` has not been synced here yet.
  return std::any_of(journal_.queued_.begin(), journal_.queued_.end(),
                     [&](const Queued& q) { return q.ticket != 0 && q.ticket <= through; });
}

void BookingJournal::Fold::folded(JournalTicket through, double state_timestamp,
                                  std::vector<std::string> carried_lines, bool start_over) {
  BookingJournal& j = journal_;
  if (start_over) {
    {
      std::lock_guard guard(j.queue_mutex_);
      // Headers and carried records of earlier state writes, and every record
      // up to `through`, are held by this state file (and only those are
      // written while a Fold is held).
      std::erase_if(j.queued_,
                    [&](const Queued& q) { return q.ticket == 0 || q.ticket <= through; });
      // The file is written anew, so every remaining queued line is written into it.
      j.written_ = 0;
      j.durable_through_ = std::max(j.durable_through_, through);
      j.folded_through_ = through;
    }
    j.after_ = state_timestamp;
    j.carried_ = std::move(carried_lines);
    j.start_over_ = true;
    // When this fails, the old journal names the state file before this one
    // (ignored at a restart) and the next record tries again.
    if (j.start_over() && !j.failure().empty()) j.probe();
    return;
  }
  // Every record up to `through` is durable here already (start_over_due):
  // the header of the new state file and what outlives it follow them, ahead
  // of every record staged since; written now, synced with the next records.
  // An empty journal needs no header of its own: it continues the new file.
  const bool empty = j.open_file() && j.size_ == 0 && j.written_ == 0;
  std::vector<Queued> ahead;
  if (!empty) ahead.push_back({0, header_line(state_timestamp)});
  for (std::string& line : carried_lines) ahead.push_back({0, std::move(line)});
  {
    std::lock_guard guard(j.queue_mutex_);
    // Inserted after the lines already in the file and before any unwritten ones.
    j.queued_.insert(j.queued_.begin() + static_cast<std::ptrdiff_t>(j.written_),
                     std::make_move_iterator(ahead.begin()), std::make_move_iterator(ahead.end()));
    j.durable_through_ = std::max(j.durable_through_, through);
    j.folded_through_ = through;
  }
  // An empty journal gains no header line of its own; the header written at the next write names
  // the new state file.
  if (empty) j.after_ = state_timestamp;
  // Its result is not checked: a failure is recorded in failure_ and the lines stay queued.
  j.write_queued();
}

}  // namespace quorvane
