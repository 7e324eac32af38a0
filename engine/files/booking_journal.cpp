#include "engine/files/booking_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/atomic_file.h"
#include "engine/base/log.h"
#include "engine/base/os/unique_fd.h"
#include "engine/base/os/whole_file.h"
#include "engine/base/os/write_all.h"
#include "engine/files/json_file.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {

constexpr int kJournalFormat = 1;
constexpr std::size_t kMaxJournalBytes = 64u * 1024u * 1024u;

std::string header_line(const std::optional<double>& after) {
  Json header = Json::object();
  header["journal"] = kJournalFormat;
  header["after"] = after ? Json(*after) : Json(nullptr);
  return header.dump() + "\n";
}

std::string system_error(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

std::string system_error(const char* what, const std::filesystem::path& path) {
  return system_error(what, path, errno);
}

}  // namespace

JournalContents read_booking_journal(const std::filesystem::path& path) {
  JournalContents out;
  os::WholeFile file = os::read_whole_file(path, kMaxJournalBytes);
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
  if (text.empty()) {
    out.found = false;
    return out;
  }
  std::size_t start = 0;
  std::size_t line = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ++line;
    if (end == std::string::npos) {
      out.torn_tail = true;  // cut off while it was written
      break;
    }
    const std::string_view piece(text.data() + start, end - start);
    start = end + 1;
    nlohmann::json value = nlohmann::json::parse(piece, nullptr, false);
    const bool whole = !value.is_discarded() && value.is_object() && !non_finite_member(value);
    if (line == 1) {
      const auto format = whole ? value.find("journal") : value.end();
      const auto after = whole ? value.find("after") : value.end();
      if (!whole || format == value.end() || !format->is_number_integer() ||
          *format != kJournalFormat || after == value.end() ||
          !(after->is_null() || after->is_number())) {
        out.damaged_line = 1;
        out.damage = "the first line is not a journal header";
        return out;
      }
      out.header = true;
      if (after->is_number()) out.after = after->get<double>();
      continue;
    }
    if (!whole) {
      out.damaged_line = line;
      out.damage = "line " + std::to_string(line) + " is not a whole record";
      return out;
    }
    out.records.push_back(std::move(value));
  }
  return out;
}

// --- the journal ---------------------------------------------------------------------

BookingJournal::BookingJournal(std::filesystem::path path, std::optional<double> after,
                               bool keep_file)
    : path_(std::move(path)), after_(after), start_over_(!keep_file) {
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
    return 0;
  }
  std::lock_guard guard(queue_mutex_);
  queued_.emplace_back(++last_staged_, std::move(*line));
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

bool BookingJournal::flush(JournalTicket through) {
  if (through == 0) return false;
  if (is_durable(through)) return true;
  std::lock_guard writing(io_mutex_);
  std::string lines;
  JournalTicket last = 0;
  {
    std::lock_guard guard(queue_mutex_);
    if (through <= durable_through_) return true;
    for (const auto& [ticket, line] : queued_) {
      lines += line;
      last = ticket;
    }
  }
  if (last == 0) return is_durable(through);
  if (!append(lines)) return false;
  std::lock_guard guard(queue_mutex_);
  while (!queued_.empty() && queued_.front().first <= last) queued_.pop_front();
  durable_through_ = std::max(durable_through_, last);
  return through <= durable_through_;
}

bool BookingJournal::append(const std::string& lines) {
  if (start_over_ && !start_over()) return false;
  const os::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    log_main().warn("[journal] {}; the booking waits for the next state write",
                    system_error("could not open", path_));
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    log_main().warn("[journal] {}; the booking waits for the next state write",
                    system_error("could not read the size of", path_));
    return false;
  }
  const std::string text = info.st_size == 0 ? header_line(after_) + lines : lines;
  int error = os::write_all(fd.get(), text);
  if (error == 0 && ::fdatasync(fd.get()) != 0) error = errno;
  if (error != 0) {
    log_main().warn("[journal] {}; the booking waits for the next state write",
                    system_error("could not write", path_, error));
    // No part of a failed write stays behind to be taken for a record.
    if (::ftruncate(fd.get(), info.st_size) != 0) {
      log_main().error("[journal] {}", system_error("could not cut back", path_));
    }
  }
  return error == 0;
}

bool BookingJournal::start_over() {
  if (carried_.empty()) {
    if (::truncate(path_.c_str(), 0) != 0 && errno != ENOENT) {
      log_main().warn("[journal] {}", system_error("could not start over", path_));
      return false;
    }
  } else {
    std::string text = header_line(after_);
    for (const std::string& line : carried_) text += line;
    try {
      write_file_atomic(path_, text);
    } catch (const std::exception& e) {
      log_main().warn("[journal] could not start over: {}", e.what());
      return false;
    }
  }
  start_over_ = false;
  carried_.clear();
  return true;
}

BookingJournal::Fold::Fold(BookingJournal& journal)
    : journal_(journal), writing_(journal.io_mutex_) {}

void BookingJournal::Fold::folded(JournalTicket through, double state_timestamp,
                                  std::vector<std::string> carried_lines) {
  {
    std::lock_guard guard(journal_.queue_mutex_);
    while (!journal_.queued_.empty() && journal_.queued_.front().first <= through)
      journal_.queued_.pop_front();
    journal_.durable_through_ = std::max(journal_.durable_through_, through);
  }
  journal_.after_ = state_timestamp;
  journal_.carried_ = std::move(carried_lines);
  journal_.start_over_ = true;
  // When this fails, the old journal names the state file before this one
  // (ignored at a restart) and the next record tries again.
  journal_.start_over();
}

}  // namespace quorvane
