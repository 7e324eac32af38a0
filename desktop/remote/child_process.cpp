/*
 * Runs a program through posix_spawnp, with each standard stream set to the null device, a capture
 * pipe or the caller's file, and collects the captured output and exit status. run_child opens a
 * pipe for each captured stream and has SpawnSetup record the redirections and signal resets. It
 * then spawns, closes the parent's write ends, lets drain read both pipes together until each
 * ends, and reaps the child. start_error is set only when nothing was started; after a start,
 * failure shows in exited, exit_status and signal.
 */
#include "desktop/remote/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/remote/unique_fd.h"

extern char** environ;

namespace marrowind {

namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Returns 0 or pipe2's errno; both ends are close-on-exec, so only the dup2 copies reach the
// child.
int open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.read_end = UniqueFd(ends[0]);
  pipe.write_end = UniqueFd(ends[1]);
  return 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Points the child's descriptor `target` at the stream.
  void wire(const ChildStream& stream, int target, const Pipe& pipe) {
    switch (stream.kind) {
      case ChildStream::Kind::null_device:
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                         target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
      case ChildStream::Kind::capture:
        posix_spawn_file_actions_adddup2(&actions_, pipe.write_end.get(), target);
        break;
      case ChildStream::Kind::file:
        posix_spawn_file_actions_adddup2(&actions_, stream.fd, target);
        break;
    }
  }
  // Queued after the wiring, so descriptors 0 to 2 are kept and everything above, including the
  // pipe ends, is closed in the child.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads both pipes until each reports its end.
void drain(UniqueFd& out, std::string& out_text, UniqueFd& err, std::string& err_text) {
  char buffer[65536];
  // Each pass polls only the pipes still open, so an ended pipe is no longer watched while the
  // other is still read.
  while (out.valid() || err.valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    UniqueFd* sources[2];
    std::string* sinks[2];
    if (out.valid()) {
      fds[count] = {out.get(), POLLIN, 0};
      sources[count] = &out;
      sinks[count++] = &out_text;
    }
    if (err.valid()) {
      fds[count] = {err.get(), POLLIN, 0};
      sources[count] = &err;
      sinks[count++] = &err_text;
    }
    // No timeout: drain returns only when both pipes end or when poll fails for a reason other
    // than an interruption.
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        sources[i]->reset();
      }
    }
  }
}

}  // namespace

ChildResult run_child(const ChildRun& run) {
  ChildResult result;
  if (run.argv.empty()) {
    result.start_error = EINVAL;
    return result;
  }
  Pipe out_pipe, err_pipe;
  if (run.out.kind == ChildStream::Kind::capture) result.start_error = open_pipe(out_pipe);
  if (!result.start_error && run.err.kind == ChildStream::Kind::capture)
    result.start_error = open_pipe(err_pipe);
  if (result.start_error) return result;

  SpawnSetup setup;
  // A capture request for input is replaced by the null device, since no pipe is opened for input.
  setup.wire(run.in.kind == ChildStream::Kind::capture ? ChildStream::null_device() : run.in,
             STDIN_FILENO, Pipe{});
  setup.wire(run.out, STDOUT_FILENO, out_pipe);
  setup.wire(run.err, STDERR_FILENO, err_pipe);
  setup.close_the_rest();

  std::vector<char*> argv;
  for (const auto& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
  // The parent's write ends must close before draining, otherwise the pipes never report end of
  // file.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();
  if (spawned != 0) {
    result.start_error = spawned;
    return result;
  }

  drain(out_pipe.read_end, result.out, err_pipe.read_end, result.err);

  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return result;  // the status is lost: counted as a failed run
  // A child killed by a signal leaves exited false and exit_status -1, so succeeded is false.
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace marrowind
