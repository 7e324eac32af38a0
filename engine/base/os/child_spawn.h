// Starting a child process from an argument vector, never through a shell.
//
// The child is started with posix_spawn, not fork: a child forked from a threaded process
// may not run the allocator before exec (another thread may hold its lock, and the child
// would hang). An exec failure is the spawn's failure. The child inherits only its three
// standard streams, each chosen by the caller, and starts with no signal blocked and every
// signal at its default action, whatever this process has set.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/base/os/unique_fd.h"

namespace quorvane::os {

// Where one of the child's standard streams goes.
struct ChildStream {
  enum class Kind { kInherit, kNullDevice, kPipe, kFile };
  Kind kind = Kind::kNullDevice;
  int fd = -1;  // Kind::kFile: a descriptor of the caller's, which stays the caller's

  static ChildStream inherit() { return {Kind::kInherit, -1}; }  // this process's own stream
  static ChildStream null_device() { return {}; }
  static ChildStream pipe() { return {Kind::kPipe, -1}; }  // the other end is the caller's
  static ChildStream file(int fd) { return {Kind::kFile, fd}; }
};

struct ChildSpec {
  std::vector<std::string> argv;                // argv[0] included
  std::string program;                          // what runs; empty: argv[0]
  bool search_path = true;                      // look the program up on PATH (posix_spawnp)
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: this process's
  ChildStream in = ChildStream::null_device();
  ChildStream out = ChildStream::null_device();
  ChildStream err = ChildStream::null_device();
};

struct SpawnedChild {
  pid_t pid = -1;
  int error = 0;            // the errno when the child could not be started
  bool pipe_error = false;  // ... because a pipe could not be made
  // This process's ends of the streams given as pipes (close-on-exec): the child's
  // standard input to write, its output and error to read.
  UniqueFd in;
  UniqueFd out;
  UniqueFd err;

  bool started() const { return error == 0; }
};

// Starts the child; its exit is the caller's to collect.
SpawnedChild spawn_child(const ChildSpec& spec);

}  // namespace quorvane::os
