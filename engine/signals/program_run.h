// Runs an outside program (the `curl` transport of the live-match feeds): started from
// an argument vector (never through a shell), its standard output collected,
// and killed when it outlives its time limit or the engine stops.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

struct ProgramRun {
  bool started = false;  // the program could be started
  bool killed = false;   // killed at its limit, at the output cap, or because the engine stops
  int exit_code = -1;    // when it exited by itself
  std::string out;       // standard output
  std::string error;     // why it could not run or was killed
};

// Runs `program` (looked up on PATH) with `args` (without the program name),
// standard input and error on /dev/null, at most `limit_seconds`, keeping at
// most `max_output` bytes of standard output.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       double limit_seconds, std::size_t max_output = 64u << 20);

}  // namespace quorvane
