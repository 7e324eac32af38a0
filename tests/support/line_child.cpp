/*
 * Runs a child program with piped standard input and output and with standard error sent to a temp
 * file, and hands its output on line by line from a reader thread. The constructor starts the
 * child and then the reader. The destructor closes the child's input and joins the reader, which
 * returns only once the child's output closes. The exit status is cached in status_ once the child
 * is reaped, and after that signal and kill_hard do nothing.
 */
#include "tests/support/line_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/base/os/child_spawn.h"
#include "engine/base/os/write_all.h"

extern char** environ;

namespace quorvane::testing {

namespace {

int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell convention: a child killed by SIGTERM (15) reports 143, and -1 covers any
  // other status.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& unset) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    // Going through a map makes later names win and sorts the entries by name; an entry with no
    // '=' gets an empty value.
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  for (const auto& [name, value] : set) env[name] = value;
  for (const auto& name : unset) env.erase(name);
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

LineChild::LineChild(std::vector<std::string> argv, std::vector<std::string> env,
                     LineHandler on_line, EndHandler on_end) {
  char pattern[] = "/tmp/quorvane-child-err-XXXXXX";
  // mkostemp replaces the XXXXXX in pattern, so afterwards pattern holds the real file name, which
  // is kept for err_text and the destructor.
  const os::UniqueFd err(mkostemp(pattern, O_CLOEXEC));
  if (!err) throw std::runtime_error("mkstemp failed");
  err_path_ = pattern;

  os::ChildSpec spec;
  spec.argv = std::move(argv);
  // With no path search, argv[0] must name the program by its path.
  spec.search_path = false;
  spec.env = std::move(env);
  spec.in = os::ChildStream::pipe();
  spec.out = os::ChildStream::pipe();
  spec.err = os::ChildStream::file(err.get());
  os::SpawnedChild child = os::spawn_child(spec);
  if (!child.started()) {
    throw std::runtime_error("cannot start " + spec.argv[0] + ": " + std::strerror(child.error));
  }
  pid_ = child.pid;
  input_ = std::move(child.in);
  output_ = std::move(child.out);
  // The reader starts last, once output_ is set, and it gets its own copies of the handlers.
  reader_ = std::thread([this, on_line = std::move(on_line), on_end = std::move(on_end)] {
    read_output(on_line, on_end);
  });
}

LineChild::~LineChild() {
  // Closing the input first lets a child that reads until end of input exit, so its output closes
  // and the join can return.
  close_input();
  if (reader_.joinable()) reader_.join();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(err_path_, ignored);
}

void LineChild::read_output(const LineHandler& on_line, const EndHandler& on_end) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(output_.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried; a zero read (end of output) or any other error
    // ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // Only complete lines reach on_line, without their line feed; a partial line waits in pending
    // for the next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      on_line(line);
    }
  }
  on_end();
}

void LineChild::write_line(const std::string& line) {
  if (!input_ || os::write_all(input_.get(), line + "\n") != 0) {
    throw std::runtime_error("cannot write to " + std::to_string(pid_) + "'s input");
  }
}

void LineChild::close_input() { input_.reset(); }

void LineChild::signal(int signo) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!status_) ::kill(pid_, signo);
}

std::optional<int> LineChild::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG polls without blocking, once every 10 ms until the limit; a limit of zero still
    // polls at least once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = decode(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void LineChild::kill_hard() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A blocking wait reaps the child, so it leaves no zombie.
  waitpid(pid_, &status, 0);
  status_ = decode(status);
}

std::string LineChild::err_text() const {
  std::ifstream in(err_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvane::testing
