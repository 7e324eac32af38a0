/*
 * Starts the engine, or another program, as a child process with its output and error sent to
 * temporary files, then waits on it, signals it and reads what it wrote. EngineProcess owns the
 * child. Its constructor makes both files with mkstemp and spawns the program. wait polls waitpid
 * without blocking and remembers the decoded status. The destructor kills a child that is still
 * running, checks standard error for sanitizer reports and deletes both files. run_engine drives
 * one such process to its end; the free helpers locate the built binaries and fixtures through
 * build-time macros.
 */
#include "tests/support/engine_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/base/os/child_spawn.h"
#include "tests/support/eventually.h"
#include "tests/support/line_child.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

namespace {

std::string temp_path(const char* tag) {
  // mkstemp replaces the six X's with a unique suffix and creates the file. Its descriptor is
  // closed at once, because spawn reopens the file by path.
  std::string pattern = "/tmp/quorvane-engine-" + std::string(tag) + "-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return pattern;
}

// Output and error go to the files at the two paths (made by mkstemp).
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& out_path,
            const std::string& err_path) {
  // O_TRUNC empties any earlier content. O_CLOEXEC keeps these descriptors out of programs exec'd
  // elsewhere; the spec below hands them to the child as its output and error.
  const os::UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  const os::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!out || !err) throw std::runtime_error("cannot open the output files of " + program);
  os::ChildSpec spec;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.search_path = false;
  spec.env = environment_with(env);
  spec.out = os::ChildStream::file(out.get());
  spec.err = os::ChildStream::file(err.get());
  const os::SpawnedChild child = os::spawn_child(spec);
  if (!child.started()) {
    // child.error is read as an errno value, which strerror turns into text.
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(child.error));
  }
  return child.pid;
}

// Follows the shell's convention: a normal exit gives its code, death by signal gives 128 plus the
// signal, e.g. SIGKILL (9) gives 137. Any other status gives -1.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string engine_binary() { return QUORVANE_ENGINE_BIN; }
std::string source_dir() { return QUORVANE_SOURCE_DIR; }
std::string fixtures_dir() { return QUORVANE_FIXTURES_DIR; }

std::string read_fixture(const std::string& relative) {
  const std::string path = fixtures_dir() + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  // !in catches a file that could not be opened, and bad() a read that failed partway.
  if (!in || in.bad())
    throw std::runtime_error("fixture " + path + " is missing or unreadable: restore it from git");
  return text.str();
}
void fail_on_sanitizer_report(const std::string& output, const std::string& who) {
  static constexpr const char* kMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                             "WARNING: ThreadSanitizer", "runtime error: "};
  for (const char* marker : kMarkers) {
    const auto at = output.find(marker);
    if (at == std::string::npos) continue;
    // The quote starts at the beginning of the line holding the marker and runs for up to 4000
    // characters. Markers are tried in list order, and only the first one found is reported.
    const auto from = output.rfind('\n', at);
    ADD_FAILURE() << who << " reported a sanitizer finding:\n"
                  << output.substr(from == std::string::npos ? 0 : from + 1, 4000);
    return;
  }
}

std::string fake_program(const std::string& name) {
  return std::string(QUORVANE_FAKES_BIN_DIR) + "/" + name;
}

int wait_for_port_file(const std::string& path) {
  int port = 0;
  eventually([&] {
    const std::string text = read_file(path);
    // The file only counts once it ends in a newline, so a half-written number is never parsed. If
    // the check never succeeds, port stays 0.
    if (text.empty() || text.back() != '\n') return false;
    port = std::stoi(text);
    return true;
  });
  return port;
}

ProcessResult run_engine(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::seconds limit) {
  EngineProcess process(args, env);
  ProcessResult result;
  auto status = process.wait(limit);
  // On time-out the child is killed and given 5 s more to be reaped. If that also passes,
  // exit_status stays -1.
  if (!status) {
    process.signal(SIGKILL);
    status = process.wait(std::chrono::seconds(5));
  }
  result.exit_status = status.value_or(-1);
  result.out = process.out();
  result.err = process.err();
  return result;
}

EngineProcess::EngineProcess(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
    : EngineProcess(engine_binary(), args, env) {}

EngineProcess::EngineProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
    : out_path_(temp_path("out")), err_path_(temp_path("err")) {
  pid_ = spawn(program, args, env, out_path_, err_path_);
}

EngineProcess::~EngineProcess() {
  // SIGKILL is followed by a wait so the child is reaped and its status recorded.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  // The check runs on every destruction, clean exit included, and reads standard error before the
  // file is deleted.
  fail_on_sanitizer_report(err(), "the engine");
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

std::string EngineProcess::out() const { return read_file(out_path_); }
std::string EngineProcess::err() const { return read_file(err_path_); }

bool EngineProcess::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls the error file every 50 ms. The final check after the deadline counts text written
  // during the last sleep.
  while (std::chrono::steady_clock::now() < deadline) {
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return err().find(text) != std::string::npos;
}

void EngineProcess::signal(int signo) const {
  // The guard keeps kill away from pid 0 or -1, which would signal the whole process group or
  // every process the test can reach.
  if (pid_ > 0) ::kill(pid_, signo);
}

std::optional<int> EngineProcess::wait(std::chrono::milliseconds limit) {
  // The status is cached because a reaped child cannot be waited on again.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    // WNOHANG returns at once, and the loop sleeps 20 ms between tries. A limit of 0 checks
    // exactly once.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = decode(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A zero limit makes this one non-blocking poll, which also reaps and records the status when the
// child has already exited.
bool EngineProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

}  // namespace quorvane::testing
