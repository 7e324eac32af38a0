/*
 * Finds and ends engine processes for one data directory that no slot owns. find_stray_engines
 * lists processes with ps and narrows the lines by program name with engine_candidates. It then
 * reads each candidate's real argument vector from /proc and keeps the process only if
 * is_our_engine matches. kill_stray_engines sends TERM, waits 3 seconds and applies the same test
 * again before KILL. Every signal goes through the external kill program via run_helper, and never
 * to pid 0 or below or to this process.
 */
#include "desktop/supervisor/stray_engines.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "engine/base/os/child_run.h"

namespace marrowind {
namespace {

constexpr std::string_view kEngineName = "quorvane-engine";

// A lone "/" is kept; "/data//" becomes "/data".
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The value of the last "--name VALUE" or "--name=VALUE" in the arguments.
std::optional<std::string_view> option_value(const std::vector<std::string>& argv,
                                             std::string_view name) {
  // Later occurrences overwrite earlier ones, and ++i skips a value so it is never read as an
  // option. Example: {prog, "--state", "a", "--state=b"} gives "b". A bare name as the last
  // argument adds no value, and "--stateX" never matches because the next character must be '='.
  std::optional<std::string_view> value;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == name) {
      if (i + 1 < argv.size()) value = argv[i + 1];
      ++i;
    } else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
    }
  }
  return value;
}

// The text after the last slash, or the whole path when there is none.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A pid we may signal: a single process, not a group, not this one.
bool signallable(pid_t pid) { return pid > 0 && pid != getpid(); }

// Runs a helper program found on PATH (ps, kill) to its end: its standard output
// captured, its input and error on the null device.
quorvane::os::ChildResult run_helper(std::vector<std::string> argv) {
  quorvane::os::ChildRun run;
  run.argv = std::move(argv);
  run.err = quorvane::os::ChildStream::null_device();
  return quorvane::os::run_child(run);
}

void run_kill(const char* signal_option, pid_t pid) {
  if (!signallable(pid)) return;
  run_helper({"kill", signal_option, std::to_string(pid)});
}

}  // namespace

// Trailing slashes are removed on both sides, so "/d/" matches "/d" but "/d2" never does. The
// state file may be given bare or joined to the data directory: for data dir "/d" and state file
// NAME, "NAME" and "/d/NAME" match, but "./NAME" does not.
bool is_our_engine(const std::vector<std::string>& argv, const StrayQuery& query) {
  if (argv.empty() || file_name(argv[0]) != kEngineName) return false;
  const std::string dir = query.data_dir.string();
  const std::string_view ours = without_trailing_slashes(dir);
  const auto data_dir = option_value(argv, "--data-dir");
  if (!data_dir || without_trailing_slashes(*data_dir) != ours) return false;
  // With no mode asked for, any state option, or none, matches.
  if (!query.mode) return true;
  const auto state = option_value(argv, "--state");
  if (!state) return false;
  const std::string name = engine_files(*query.mode).state_file;
  return *state == name || *state == std::string(ours) + "/" + name;
}

std::vector<pid_t> engine_candidates(std::string_view ps_output) {
  std::vector<pid_t> pids;
  while (!ps_output.empty()) {
    const auto end = ps_output.find('\n');
    std::string_view line = ps_output.substr(0, end);
    ps_output = end == std::string_view::npos ? std::string_view() : ps_output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // This is a substring match anywhere in the line, arguments included, so it only narrows the
    // list; is_our_engine decides.
    if (line.find(kEngineName) == std::string_view::npos) continue;

    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    // The first token is the pid column, which ps pads with leading spaces.
    std::string_view token = line.substr(first, line.find_first_of(" \t", first) - first);
    if (token.starts_with('+')) token.remove_prefix(1);
    std::uint32_t pid = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), pid);
    // Rejects tokens with trailing characters such as "12a", and values too large for 32 bits,
    // which from_chars reports as out of range.
    if (token.empty() || parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) {
      continue;
    }
    // pid_t values of 0 or below would address a process group, so 0 and anything above INT_MAX
    // are dropped.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) continue;  // never a group
    pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

std::optional<std::vector<std::string>> process_arguments(pid_t pid) {
  const auto bytes = read_file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
  // Empty output, as a zombie gives, is treated like a process that is gone.
  if (!bytes || bytes->empty()) return std::nullopt;
  std::vector<std::string> argv;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    // The NUL after the last argument ends the loop without adding an empty string: "a\0b\0" gives
    // {"a","b"}.
    const auto end = rest.find('\0');
    argv.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return argv;
}

std::vector<pid_t> find_stray_engines(const StrayQuery& query) {
  // -ww keeps long command lines whole so the name is not cut off; "pid=" and "command=" suppress
  // the header line.
  const auto listing = run_helper({"ps", "-axww", "-o", "pid=,command="});
  // When ps cannot start, the result is no strays rather than an error.
  if (!listing.started()) return {};
  std::vector<pid_t> strays;
  for (pid_t pid : engine_candidates(listing.out)) {
    // Skips this process and pids that would not be signalled anyway, before reading /proc.
    if (!signallable(pid)) continue;
    const auto argv = process_arguments(pid);
    if (argv && is_our_engine(*argv, query)) strays.push_back(pid);
  }
  return strays;
}

void kill_stray_engines(const std::vector<pid_t>& pids, const StrayQuery& query) {
  if (pids.empty()) return;
  for (pid_t pid : pids) {
    log_info("[supervisor] ending stray engine pid {}", pid);
    send_terminate(pid);
  }
  // One 3-second pause for the whole list, not one per pid.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (pid_t pid : pids) {
    // Checked again by argument vector: an exited pid gives nothing, and a pid reused by another
    // program fails the test, so neither gets KILL.
    const auto argv = process_arguments(pid);
    if (argv && is_our_engine(*argv, query)) {
      log_warn("[supervisor] stray engine pid {} outlived TERM — sending KILL", pid);
      send_kill(pid);
    }
  }
}

void send_terminate(pid_t pid) { run_kill("-TERM", pid); }

void send_kill(pid_t pid) { run_kill("-9", pid); }

}  // namespace marrowind
