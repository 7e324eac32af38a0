// Running a child process to its end (child_spawn.h starts it) and keeping what it
// printed. Each standard stream is the null device (standard input's default, so nothing
// can wait for an answer from a terminal), this process's own, a file the caller opened,
// or, for output and error, a pipe this process reads into the result. Both pipes are
// read at the same time, so a child that fills one of them while we wait on the other
// cannot stall. A run may be cut short: at a time limit, when asked to stop, when a
// captured stream grows too large, or when its output can't be read; the child is then
// killed (SIGKILL) and collected.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "engine/base/os/child_spawn.h"

namespace quorvane::os {

struct ChildRun : ChildSpec {
  ChildRun() {
    out = ChildStream::pipe();
    err = ChildStream::pipe();
  }

  std::optional<std::chrono::milliseconds> limit;  // none: as long as it takes
  std::function<bool()> stop;                      // asked about 10 times a second
  std::size_t max_output = std::numeric_limits<std::size_t>::max();  // per captured stream
};

struct ChildResult {
  enum class Cut { kNone, kLimit, kStop, kOutputCap, kReadError };

  int start_error = 0;      // the errno when the program could not be started
  bool pipe_error = false;  // ... because a pipe could not be made
  Cut cut = Cut::kNone;     // why the child was killed, if it was
  int read_error = 0;       // Cut::kReadError: the errno
  bool exited = false;      // ended by exit (else by a signal, or its status was lost)
  int exit_status = -1;
  int signal = 0;
  std::string out;  // what a captured stream carried, byte for byte (up to the cut)
  std::string err;

  bool started() const { return start_error == 0; }
  bool succeeded() const { return started() && cut == Cut::kNone && exited && exit_status == 0; }
};

// Starts the program (standard input is never a pipe here: a pipe asked for is the null
// device), reads the captured streams to their end and waits for the exit.
ChildResult run_child(const ChildRun& run);

}  // namespace quorvane::os
