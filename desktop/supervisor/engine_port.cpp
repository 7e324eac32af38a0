#include "desktop/supervisor/engine_port.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "desktop/base/text.h"
#include "engine/base/os/unique_fd.h"

namespace marrowind {
namespace {

constexpr int kStartPortWaitSeconds = 45;
constexpr const char* kStartPortWaitVariable = "MARROWIND_PORT_WAIT";
// The longest a wait goes without looking again, should a change go unnoticed.
constexpr std::chrono::milliseconds kLookAgain(250);

// What wakes a wait for a port: a file written or renamed into the data folder (the engine
// publishes its runtime file so), and the engine's end. Either may be missing (no inotify, no
// pidfd): the wait then looks again after kLookAgain.
class PortWake {
 public:
  PortWake(const std::filesystem::path& folder, pid_t pid)
      : folder_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        child_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    if (folder_ && inotify_add_watch(folder_.get(), folder.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0)
      folder_.reset();
  }

  // Returns when something may have changed, or after `most` at the latest.
  void wait(std::chrono::milliseconds most) {
    pollfd fds[2] = {{folder_.get(), POLLIN, 0}, {child_.get(), POLLIN, 0}};
    const int timeout =
        static_cast<int>(std::clamp(most, std::chrono::milliseconds(1), kLookAgain).count());
    if (poll(fds, 2, timeout) > 0 && (fds[0].revents & POLLIN)) drain_folder();
  }

 private:
  void drain_folder() {
    alignas(inotify_event) char events[4096];
    while (read(folder_.get(), events, sizeof events) > 0) {
    }
  }

  quorvane::os::UniqueFd folder_;  // the folder's inotify watch
  quorvane::os::UniqueFd child_;   // readable once the child has ended
};

// "exit status 1", "signal 9", or nothing when the end was collected unseen.
std::string end_detail(const ChildEnd& end) {
  if (end.exit_code) return fmt::format(" (exit status {})", *end.exit_code);
  if (end.signal) return fmt::format(" (signal {})", *end.signal);
  return "";
}

}  // namespace

std::optional<std::uint16_t> port_from_runtime_text(std::string_view text) {
  const auto runtime = nlohmann::json::parse(text, nullptr, false);
  if (!runtime.is_object()) return std::nullopt;
  const auto port = runtime.find("port");
  if (port == runtime.end()) return std::nullopt;
  if (port->is_number_unsigned()) {
    const auto value = port->get<std::uint64_t>();
    if (value <= 65535) return static_cast<std::uint16_t>(value);
  }
  return std::nullopt;  // signed integers reaching here are negative
}

std::optional<std::uint16_t> read_engine_port(const std::filesystem::path& data_dir,
                                              EngineMode mode) {
  const auto text = read_file_bytes(data_dir / engine_files(mode).runtime_file);
  if (!text) return std::nullopt;
  return port_from_runtime_text(*text);
}

PortWait wait_for_engine_port(const std::filesystem::path& data_dir, EngineMode mode, pid_t pid,
                              int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  PortWake wake(data_dir, pid);
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    if (elapsed.count() >= seconds) return {};
    if (auto port = read_engine_port(data_dir, mode)) return {.port = port, .ended = {}};
    if (auto ended = peek_child_end(pid)) return {.port = {}, .ended = ended};
    wake.wait(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }
}

int start_port_wait_seconds() {
  const char* value = std::getenv(kStartPortWaitVariable);
  if (value == nullptr || *value == '\0') return kStartPortWaitSeconds;
  const std::string_view text = value;
  int seconds = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || seconds < 0) {
    log_warn("[supervisor] {} is not a whole number of seconds; a new engine gets {} s",
             kStartPortWaitVariable, kStartPortWaitSeconds);
    return kStartPortWaitSeconds;
  }
  log_warn("[supervisor] {} is set: a new engine gets {} s to publish its port, not {}",
           kStartPortWaitVariable, seconds, kStartPortWaitSeconds);
  return seconds;
}

PortOrError port_or_starting(std::optional<std::uint16_t> port) {
  if (port) return *port;
  return std::string("engine is starting\u2026");
}

PortOrError port_or_timeout(std::optional<std::uint16_t> port, EngineMode mode) {
  if (port) return *port;
  return fmt::format("the {} engine didn't start in time", engine_files(mode).word);
}

std::string engine_ended_text(const std::filesystem::path& data_dir, EngineMode mode,
                              const ChildEnd& end) {
  const EngineFiles& files = engine_files(mode);
  return fmt::format("the {} engine ended before it was ready{}; its log says why: {}", files.word,
                     end_detail(end),
                     utf8_replacing_each_bad_byte((data_dir / files.log_file).string()));
}

}  // namespace marrowind
