/*
 * Spawns programs with posix_spawn, and for run_program captures a helper's standard output
 * through a pipe. spawn_process builds file actions (a dup2 for each given stream, then closing
 * descriptors from 3 up) and attributes (empty mask, default actions for the listed signals). It
 * then calls posix_spawn or posix_spawnp. run_program wires a pipe and the null device into such a
 * request, reads the pipe to its end and reaps the child with wait_for.
 */
#include "desktop/process_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace marrowind {
namespace {

// The pointers borrow from `texts`, which must outlive the returned vector; the trailing nullptr
// ends the list as exec expects.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  Attributes() { posix_spawnattr_init(&attr_); }
  ~Attributes() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by signal 9 reports 137; -1 means waitpid failed for a reason other than an
  // interruption.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

SpawnResult spawn_process(const SpawnRequest& request) {
  FileActions actions;
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] >= 0) posix_spawn_file_actions_adddup2(actions.get(), sources[i], targets[i]);
  }
  // Queued after the dup2s, so streams moved onto 0 to 2 survive while every descriptor above 2 is
  // closed in the child.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  Attributes attr;
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int signo : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signo);
  }
  posix_spawnattr_setsigmask(attr.get(), &empty);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv = c_strings(request.argv);
  std::vector<char*> envp;
  if (request.env) envp = c_strings(*request.env);
  char* const* env = request.env ? envp.data() : environ;

  SpawnResult result;
  const int error = request.search_path ? posix_spawnp(&result.pid, request.program.c_str(),
                                                       actions.get(), attr.get(), argv.data(), env)
                                        : posix_spawn(&result.pid, request.program.c_str(),
                                                      actions.get(), attr.get(), argv.data(), env);
  // On failure the pid is reset to -1, so callers must test error before using it.
  if (error != 0) result = SpawnResult{-1, error};
  return result;
}

std::optional<ProgramOutput> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of other children; this child still gets the write end
  // through its dup2.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

  SpawnRequest request;
  request.program = argv.front();
  request.search_path = true;
  request.argv = argv;
  request.stdin_fd = null_fd;
  request.stdout_fd = pipe_fds[1];
  request.stderr_fd = null_fd;
  const SpawnResult spawned = spawn_process(request);
  // The parent's copy of the write end must close before reading, or read would never see end of
  // file once the child exits.
  close(pipe_fds[1]);
  // If the open failed, null_fd is -1, and the child then keeps this process's own input and
  // error.
  if (null_fd >= 0) close(null_fd);
  if (spawned.error != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  ProgramOutput output;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  output.exit_status = wait_for(spawned.pid);
  return output;
}

}  // namespace marrowind
