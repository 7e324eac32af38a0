// Starting programs by argument vector (never through a shell) with
// posix_spawn: an exec failure is the spawn's failure, the child inherits
// only its three standard streams, and it starts with an empty signal mask
// and default signal actions whatever this process has set.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace marrowind {

struct SpawnRequest {
  std::string program;                          // a path, or a name when search_path
  bool search_path = false;                     // look `program` up on PATH
  std::vector<std::string> argv;                // argv[0] included
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nothing: ours
  int stdin_fd = -1;                            // -1: this process's own stream
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct SpawnResult {
  pid_t pid = -1;  // the child, when error is 0
  int error = 0;   // errno of the failure
};

SpawnResult spawn_process(const SpawnRequest& request);

struct ProgramOutput {
  int exit_status = -1;  // exit code, or 128 + signal
  std::string out;       // standard output
};

// Runs a helper program found on PATH (ps, kill) with standard input and
// error on the null device, captures its standard output and waits for its
// end. Nothing when it could not be started.
std::optional<ProgramOutput> run_program(const std::vector<std::string>& argv);

}  // namespace marrowind
