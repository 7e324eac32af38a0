/*
 * Tracks child processes by pid. ChildProcess polls, waits for or signals one child, and on
 * destruction hands an uncollected child to a reaper. The reaper is one detached thread, started
 * on first add, that polls its pending pids with WNOHANG until each is collected or no longer a
 * child. peek_child_end reads a child's end without collecting it. reap_inherited_children gives
 * the reaper every process whose parent, read from /proc, is this one.
 */
#include "desktop/base/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/base/file_text.h"

namespace marrowind {
namespace {

// Lives until the process ends (never destroyed: the thread may outlive main).
class Reaper {
 public:
  void add(pid_t pid) {
    std::lock_guard guard(mutex_);
    pending_.push_back(pid);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Sleeps until a pid is pending; the lock is released while waiting, so add can run.
      wake_.wait(lock, [this] { return !pending_.empty(); });
      std::erase_if(pending_, [](pid_t pid) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // A pid is dropped once collected, or once ECHILD shows it is no longer our child; other
        // results keep it for the next pass.
        return got == pid || (got < 0 && errno == ECHILD);
      });
      // Pids still running are polled again after 250 ms, or sooner when add notifies.
      if (!pending_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pending_;
  bool started_ = false;
};

Reaper& reaper() {
  static Reaper* instance = new Reaper();
  return *instance;
}

// The parent pid in the text of /proc/<pid>/stat ("pid (name) state ppid ..."; the
// name may hold spaces and parentheses), or 0.
pid_t parent_in_stat(std::string_view stat) {
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) return 0;
  // rfind takes the last ')', so a name holding ')' still parses. Skipping four characters passes
  // ") ", the one-letter state and its space: "12 (a) b) S 7 ..." gives 7.
  std::string_view rest = stat.substr(name_end + 4);  // after ") S "
  pid_t parent = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  return parsed.ec == std::errc() ? parent : 0;
}

}  // namespace

std::optional<ChildEnd> peek_child_end(pid_t pid) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ChildEnd{};  // ECHILD: collected already
  // With WNOHANG and no ended child, si_pid stays zero, which is why info starts zeroed.
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ChildEnd{.exit_code = info.si_status, .signal = {}};
  return ChildEnd{.exit_code = {}, .signal = info.si_status};  // killed or dumped
}

void reap_later(pid_t pid) {
  if (pid > 0) reaper().add(pid);
}

void reap_inherited_children() {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid <= 0) continue;
    const auto stat = read_file_bytes(entry.path() / "stat");  // gone meanwhile: not ours
    if (stat && parent_in_stat(*stat) == self) reap_later(pid);
  }
}

ChildProcess::~ChildProcess() {
  if (!collected_) reap_later(pid_);
}

ChildProcess::Check ChildProcess::check() {
  if (collected_) return Check::kExited;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return Check::kRunning;
  if (got == pid_) {
    collected_ = true;
    return Check::kExited;
  }
  if (errno == ECHILD) collected_ = true;  // someone else collected it: never signal it again
  return Check::kError;
}

void ChildProcess::wait() {
  if (collected_) return;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // Marked collected even if waitpid failed, so the destructor and signal never act on a pid that
  // may have been reused.
  collected_ = true;
}

bool ChildProcess::signal(int signo) {
  // A collected pid may already belong to another process, so it is never signalled.
  if (collected_ || pid_ <= 0) return false;
  return ::kill(pid_, signo) == 0;
}

}  // namespace marrowind
