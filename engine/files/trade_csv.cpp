/*
 * Turns a closed trade into one CSV line and appends lines to the shared trade file.
 * trade_csv_line passes each field through csv_field, with times from csv_time and money from
 * csv_real. TradeCsv writes through LockedAppend, which opens the file for appending, takes an
 * exclusive flock, and gives both up when it leaves scope. The header comes only from
 * ensure_header, so it must run before the first append. contains_line reads the whole file
 * without taking the lock.
 */
#include "engine/files/trade_csv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "engine/base/os/unique_fd.h"
#include "engine/base/os/whole_file.h"
#include "engine/base/os/write_all.h"
#include "engine/base/pyformat.h"

namespace quorvane {

namespace {

// Joins the action, the path and strerror's text for `error` into the message, as in "could not
// read <path>: <reason>"; every failure in this file leaves through this throw.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// An append descriptor holding an exclusive flock; both released on scope exit.
class LockedAppend {
 public:
  // Opening creates a missing file with mode 0644 (less the umask), which is how an append
  // re-creates a deleted file. `path` must outlive the object, because path_ keeps only a
  // reference to it.
  explicit LockedAppend(const std::filesystem::path& path)
      : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (!fd_) fail("could not open", path, errno);
    // flock blocks until the other holder closes its descriptor; a signal that interrupts the wait
    // only restarts it.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) fail("could not lock", path, errno);
    }
  }
  LockedAppend(const LockedAppend&) = delete;
  LockedAppend& operator=(const LockedAppend&) = delete;

  // The size is read on the locked descriptor, so a header the other engine wrote before this lock
  // was taken counts as content.
  bool empty() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) fail("could not examine", path_, errno);
    return st.st_size == 0;
  }

  // One write() for the whole line; a short write (disk full) goes on with the rest.
  void write_line(std::string_view line) {
    if (const int error = os::write_all(fd_.get(), line); error != 0)
      fail("could not append to", path_, error);
  }

 private:
  const std::filesystem::path& path_;
  os::UniqueFd fd_;  // closing drops the lock
};

}  // namespace

const std::string& trade_csv_header() {
  static const std::string header =
      "signal_id,mode,platform,market_id,description,side,source,opened_utc,closed_utc,"
      "entry_price,close_price,shares,cost_basis,proceeds,pnl,pnl_pct,close_reason\r\n";
  return header;
}

std::string csv_field(std::string_view text) {
  // Example: a"b becomes "a""b" in quotes; text with none of the four characters, the empty string
  // included, comes back unchanged.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_time(double unix_seconds) {
  // Whole seconds and microseconds, the fraction rounded half to even.
  double whole = std::floor(unix_seconds);
  // Example: 1.9999996 gives whole 1 and 999999.6 micros, which rounds to 1000000; the carry below
  // then makes it 2 seconds with no fraction.
  long long micros = static_cast<long long>(std::nearbyint((unix_seconds - whole) * 1e6));
  if (micros >= 1000000) {
    whole += 1.0;
    micros -= 1000000;
  }
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (micros != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%06lld", micros);
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string csv_real(double value, int places) { return py_float(round_to(value, places)); }

std::string trade_csv_line(const ClosedTradeRow& row) {
  const Position& p = row.position;
  std::string line;
  line.reserve(256);
  bool first = true;
  auto add = [&line, &first](std::string_view field) {
    if (!first) line += ',';
    first = false;
    line += csv_field(field);
  };
  add(std::to_string(p.signal_id));
  add(row.paper ? "paper" : "live");
  add(row.platform);
  add(p.market_id);
  add(p.question);
  add(p.side);
  add(p.source);
  add(csv_time(p.entry_time));
  add(csv_time(row.closed_ts));
  add(csv_real(p.entry_price, 4));
  add(csv_real(row.close_price, 4));
  add(py_number(round_to(p.shares, 4)));
  add(csv_real(p.cost, 4));
  // The row stores no proceeds, so they are derived here: cost 12.5 and pnl -2.5 give 10.0.
  add(csv_real(p.cost + row.pnl, 4));
  add(csv_real(row.pnl, 4));
  add(csv_real(row.pnl_pct, 6));
  add(row.reason);
  line += "\r\n";
  return line;
}

void TradeCsv::ensure_header() const {
  LockedAppend file(path_);
  if (file.empty()) file.write_line(trade_csv_header());
}

void TradeCsv::append(std::string_view line) const {
  LockedAppend file(path_);
  file.write_line(line);
}

bool TradeCsv::contains_line(std::string_view line) const {
  const os::WholeFile file = os::read_whole_file(path_);
  if (file.missing()) return false;
  if (file.failure == os::WholeFile::Failure::kOpen) fail("could not open", path_, file.error);
  if (!file.ok()) fail("could not read", path_, file.error);
  const std::string& text = file.bytes;
  // Searching again from at + 1 finds every occurrence. Only one at the file's start or right
  // after an LF is a whole line, so the tail of a longer line (1,... inside 21,...) does not
  // count.
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return true;
  }
  return false;
}

}  // namespace quorvane
