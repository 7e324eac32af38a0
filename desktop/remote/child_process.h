// Running a program by argument vector, never through a shell. Each standard stream
// is the null device, a pipe this process reads, or a file the caller opened. Both
// pipes are read at the same time, so a child that fills one of them while we wait on
// the other cannot stall; standard input is the null device unless a file is given, so
// nothing can wait for an answer from a terminal.
#pragma once

#include <string>
#include <vector>

namespace marrowind {

struct ChildStream {
  enum class Kind { null_device, capture, file };
  Kind kind = Kind::null_device;
  int fd = -1;  // for Kind::file; stays the caller's

  static ChildStream null_device() { return {}; }
  static ChildStream capture() { return {Kind::capture, -1}; }
  static ChildStream file(int fd) { return {Kind::file, fd}; }
};

struct ChildRun {
  std::vector<std::string> argv;                // argv[0] is looked up on PATH
  ChildStream in = ChildStream::null_device();  // capture is not offered for input
  ChildStream out = ChildStream::capture();
  ChildStream err = ChildStream::capture();
};

struct ChildResult {
  int start_error = 0;  // the error number when the program could not be started
  bool exited = false;  // ended by exit (else by a signal)
  int exit_status = -1;
  int signal = 0;
  std::string out;  // what a captured stream carried, byte for byte
  std::string err;

  bool started() const { return start_error == 0; }
  bool succeeded() const { return started() && exited && exit_status == 0; }
};

// Starts the program, reads the captured streams to their end and waits for the exit.
// Other open files of this process are not passed on; the child starts with every
// signal at its default and none blocked.
ChildResult run_child(const ChildRun& run);

}  // namespace marrowind
