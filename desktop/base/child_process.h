// The handle of one engine child: its pid and whether its exit has been
// collected. A collected child is never signalled again (its pid may belong
// to another program by then), and a handle dropped before its child was
// collected hands the pid to a background reaper, which collects it later
// without blocking anyone.
#pragma once

#include <sys/types.h>

#include <optional>

namespace marrowind {

class ChildProcess {
 public:
  enum class Check { kRunning, kExited, kError };

  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool collected() const { return collected_; }

  // One non-blocking look; an exit found is collected.
  Check check();
  // Blocks until the child has exited and collects it; errors are ignored.
  void wait();
  // Sends `signo` to the child's pid (never a process group) unless its exit
  // has been collected. True when the signal was sent.
  bool signal(int signo);

 private:
  pid_t pid_;
  bool collected_ = false;
};

// How a child ended: its exit code or the signal that ended it; neither when
// it was collected before anyone looked.
struct ChildEnd {
  std::optional<int> exit_code;
  std::optional<int> signal;
};

// One non-blocking look at the child `pid` that leaves its exit to be
// collected by its handle, so any thread may look while the handle is in use:
// nothing while it runs; how it ended once it has, or once it is no child of
// this process any more (collected already).
std::optional<ChildEnd> peek_child_end(pid_t pid);

// Collects `pid` in the background once it has exited (waitpid on that pid
// only, never on any child).
void reap_later(pid_t pid);

// Hands every child this process has now to the background reaper. A process
// that replaced its program in place (the updater's restart) keeps the old
// program's children (its web processes, an engine still ending on TERM);
// nothing else can collect them. Call once at start, before starting any
// child of its own.
void reap_inherited_children();

}  // namespace marrowind
