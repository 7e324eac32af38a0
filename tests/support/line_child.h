// A child program spoken to in lines, for black-box tests of programs that
// read commands on standard input and answer on standard output: started
// with spawn_child, each output line handed to a callback on a reader
// thread, standard error kept in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/os/unique_fd.h"

namespace quorvane::testing {

// This process's environment with `set` on top and `unset` removed, as
// "NAME=value" entries.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& unset = {});

class LineChild {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using EndHandler = std::function<void()>;

  // Starts argv[0] with exactly `env`; `on_line` gets each output line and
  // `on_end` is called once the output closes. Throws when it cannot start.
  LineChild(std::vector<std::string> argv, std::vector<std::string> env, LineHandler on_line,
            EndHandler on_end);
  // Joins the reader: its owner ends the child first (closing its input,
  // a signal), since the output must close.
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  pid_t pid() const { return pid_; }
  // Writes `line` and a line feed; throws when the input is closed or broken.
  void write_line(const std::string& line);
  void close_input();
  void signal(int signo);
  // Waits for the exit; its status (exit code or 128 + signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running() { return !wait_exit(std::chrono::milliseconds(0)); }
  void kill_hard();  // SIGKILL, then reaps it
  std::string err_text() const;

 private:
  void read_output(const LineHandler& on_line, const EndHandler& on_end);

  pid_t pid_ = -1;
  os::UniqueFd input_;   // its standard input
  os::UniqueFd output_;  // its standard output, read by reader_
  std::string err_path_;
  std::optional<int> status_;
  std::thread reader_;
};

}  // namespace quorvane::testing
