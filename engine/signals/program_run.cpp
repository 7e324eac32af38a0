/*
 * Builds an os::ChildRun from the program and its arguments, runs it through os::run_child and
 * turns the ChildResult into a ProgramRun. Only standard output is piped back. The run is cut at
 * the time limit, when the stop callback reports that HTTP reads have stopped, or when the output
 * passes max_output.
 */
#include "engine/signals/program_run.h"

#include <chrono>
#include <cstring>

#include "engine/base/http_client.h"
#include "engine/base/os/child_run.h"

namespace quorvane {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       double limit_seconds, std::size_t max_output) {
  os::ChildRun child;
  child.argv = {program};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  // Nothing of the engine's (sockets, the database) reaches the child, nor a terminal.
  child.in = os::ChildStream::null_device();
  child.out = os::ChildStream::pipe();
  child.err = os::ChildStream::null_device();
  // Seconds become whole milliseconds, truncated: 2.5 gives 2500 ms and 0.0004 gives 0.
  child.limit = std::chrono::milliseconds(static_cast<long long>(limit_seconds * 1000.0));
  child.stop = [] { return http_reads_stopped(); };
  child.max_output = max_output;
  const os::ChildResult result = os::run_child(child);

  ProgramRun run;
  if (!result.started()) {
    // start_error carries the errno of whichever step failed; pipe_error tells which message fits.
    run.error = result.pipe_error
                    ? std::string("cannot make a pipe: ") + std::strerror(result.start_error)
                    : "cannot start " + program + ": " + std::strerror(result.start_error);
    return run;
  }
  run.started = true;
  switch (result.cut) {
    case os::ChildResult::Cut::kNone:
      // exit_code stays -1 unless the child exited by itself; only this uncut path returns the
      // collected output.
      if (result.exited) run.exit_code = result.exit_status;
      run.out = result.out;
      return run;
    case os::ChildResult::Cut::kLimit:
      run.error = program + " did not finish within its time limit";
      break;
    case os::ChildResult::Cut::kStop:
      run.error = "stopped: the engine is stopping";
      break;
    case os::ChildResult::Cut::kOutputCap:
      run.error = "its output exceeded " + std::to_string(max_output) + " bytes";
      break;
    case os::ChildResult::Cut::kReadError:
      run.error = std::string("cannot read its output: ") + std::strerror(result.read_error);
      break;
  }
  // Reached by every cut case; `out` stays empty even if some output had arrived.
  run.killed = true;
  return run;
}

}  // namespace quorvane
