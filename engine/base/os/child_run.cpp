#include "engine/base/os/child_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace quorvane::os {
namespace {

using Clock = std::chrono::steady_clock;

// When a limited run gives up, and how often it looks at `stop`.
class Watch {
 public:
  explicit Watch(const ChildRun& run)
      : stop_(run.stop),
        deadline_(run.limit ? std::optional(Clock::now() + *run.limit) : std::nullopt) {}

  bool watching() const { return deadline_ || stop_; }

  // Why the run must end now, if it must.
  std::optional<ChildResult::Cut> due() const {
    if (stop_ && stop_()) return ChildResult::Cut::kStop;
    if (deadline_ && Clock::now() >= *deadline_) return ChildResult::Cut::kLimit;
    return std::nullopt;
  }

  // How long one wait may block: until the deadline, at most 100 ms while watching; -1
  // (for ever) otherwise.
  int wait_ms() const {
    if (!watching()) return -1;
    std::chrono::milliseconds wait(100);
    if (deadline_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

 private:
  const std::function<bool()>& stop_;
  std::optional<Clock::time_point> deadline_;
};

struct Capture {
  UniqueFd* source;
  std::string* sink;
};

// Reads both pipes until each reports its end; a cut ends the reading early.
std::optional<ChildResult::Cut> drain(UniqueFd& out, std::string& out_text, UniqueFd& err,
                                      std::string& err_text, const Watch& watch,
                                      std::size_t max_output, int& read_error) {
  char buffer[65536];
  while (out.valid() || err.valid()) {
    if (const auto cut = watch.due()) return cut;
    pollfd fds[2];
    Capture captures[2];
    nfds_t count = 0;
    for (const Capture capture : {Capture{&out, &out_text}, Capture{&err, &err_text}}) {
      if (!capture.source->valid()) continue;
      fds[count] = {capture.source->get(), POLLIN, 0};
      captures[count++] = capture;
    }
    const int ready = ::poll(fds, count, watch.wait_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      return ChildResult::Cut::kReadError;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        captures[i].sink->append(buffer, static_cast<std::size_t>(got));
        if (captures[i].sink->size() > max_output) return ChildResult::Cut::kOutputCap;
      } else if (got == 0) {
        captures[i].source->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        read_error = errno;
        return ChildResult::Cut::kReadError;
      }
    }
  }
  return std::nullopt;
}

// Collects the child: blocking, or while watching until the run is due to end. Nothing when
// its status is lost (someone else collected it).
std::optional<int> collect(pid_t pid, const Watch& watch, std::optional<ChildResult::Cut>& cut) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, watch.watching() ? WNOHANG : 0);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (done == 0) {
      if ((cut = watch.due())) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

int kill_and_collect(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void record_status(ChildResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

ChildResult run_child(const ChildRun& run) {
  ChildResult result;
  ChildSpec spec = run;
  if (spec.in.kind == ChildStream::Kind::kPipe) spec.in = ChildStream::null_device();
  SpawnedChild child = spawn_child(spec);
  if (!child.started()) {
    result.start_error = child.error;
    result.pipe_error = child.pipe_error;
    return result;
  }

  const Watch watch(run);
  std::optional<ChildResult::Cut> cut =
      drain(child.out, result.out, child.err, result.err, watch, run.max_output, result.read_error);
  std::optional<int> status;
  if (!cut) status = collect(child.pid, watch, cut);
  if (cut) {
    result.cut = *cut;
    status = kill_and_collect(child.pid);
  }
  if (status) record_status(result, *status);  // a lost status counts as a failed run
  return result;
}

}  // namespace quorvane::os
