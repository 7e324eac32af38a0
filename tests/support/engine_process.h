// Runs the built quorvane-engine as a child process for black-box tests:
// arguments, extra environment, captured standard output and error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

struct ProcessResult {
  int exit_status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the engine to completion (killed after `limit`).
ProcessResult run_engine(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         std::chrono::seconds limit = std::chrono::seconds(30));

// A long-running engine. Output goes to files read on demand.
class EngineProcess {
 public:
  EngineProcess(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
  // The same program from another place (a copy of the built engine).
  EngineProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
  ~EngineProcess();  // SIGKILL if still running
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // Waits until standard error contains `text`; false on time-out or exit.
  bool wait_for_log(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const;
  void signal(int signo) const;
  // Waits for the exit; nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

// The engine binary and the repository's source folder.
std::string engine_binary();
std::string source_dir();
std::string fixtures_dir();
// The text of tests/fixtures/<relative>; throws, naming the file, when it is missing or unreadable.
std::string read_fixture(const std::string& relative);
// Fails the running test when `output` holds a sanitizer report (address, leak, thread or
// undefined behaviour), quoting it; `who` names the program.
void fail_on_sanitizer_report(const std::string& output, const std::string& who);
// A standalone fake server program built from tests/fakes ("fake-exchange", "fake-espn").
std::string fake_program(const std::string& name);
// The port a program started with `--port-file FILE` wrote there (one line), once it has;
// 0 when none came within 30 s.
int wait_for_port_file(const std::string& path);

}  // namespace quorvane::testing
