#include "engine/signals/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/base/http_client.h"

extern char** environ;

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

// Kills and reaps the child.
int kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       double limit_seconds, std::size_t max_output) {
  ProgramRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of the engine's (sockets, the database) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    run.error = "cannot start " + program + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;

  const auto deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(limit_seconds * 1000.0));
  char buffer[16384];
  bool open = true;
  while (open) {
    if (http_reads_stopped()) {
      run.killed = true;
      run.error = "stopped: the engine is stopping";
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.killed = true;
      run.error = program + " did not finish within its time limit";
      break;
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      run.killed = true;
      run.error = std::string("cannot read its output: ") + std::strerror(errno);
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      run.killed = true;
      run.error = std::string("cannot read its output: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      open = false;
      break;
    }
    run.out.append(buffer, static_cast<std::size_t>(n));
    if (run.out.size() > max_output) {
      run.killed = true;
      run.error = "its output exceeded " + std::to_string(max_output) + " bytes";
      break;
    }
  }
  ::close(pipe_fds[0]);

  if (run.killed) {
    kill_and_reap(pid);
    run.out.clear();
    return run;
  }
  // Output closed: the program is ending; wait for it, within the limit.
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline || http_reads_stopped()) {
      status = kill_and_reap(pid);
      run.killed = true;
      run.error = program + " did not finish within its time limit";
      run.out.clear();
      return run;
    }
    ::usleep(2000);
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace quorvane
