#include "tests/desktop/platform/window/window_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace marrowind::testing {
namespace {

int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> child_environment(const WindowLaunch& launch) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  // The web view's data and cache folders follow HOME.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) env.erase(name);
  env["HOME"] = launch.home.string();
  for (const auto& [name, value] : launch.env) env[name] = value;
  for (const auto& name : launch.unset) env.erase(name);
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

std::filesystem::path marrowind_binary() { return MARROWIND_BIN; }
std::filesystem::path test_shell_binary() { return MARROWIND_TEST_SHELL_BIN; }

WindowProcess::WindowProcess(const WindowLaunch& launch) {
  char pattern[] = "/tmp/marrowind-window-err-XXXXXX";
  const int err_fd = mkstemp(pattern);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  err_path_ = pattern;

  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_text = child_environment(launch);
  std::string program = launch.program.string();
  std::vector<char*> argv = {program.data(), nullptr};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_fd);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
  reader_ = std::thread([this] { read_output(); });
}

WindowProcess::~WindowProcess() {
  if (!status_) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(15s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(15s);
    }
  }
  if (input_fd_ >= 0) close(input_fd_);
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) close(output_fd_);
  std::error_code ignored;
  std::filesystem::remove(err_path_, ignored);
}

void WindowProcess::read_output() {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(output_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const auto message = nlohmann::json::parse(line, nullptr, false);
      std::lock_guard guard(mutex_);
      lines_.push_back(line);
      if (message.is_object() && message.contains("report")) reports_.push_back(message["report"]);
      changed_.notify_all();
    }
  }
  std::lock_guard guard(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

void WindowProcess::eval(const std::string& script) {
  const std::string text = script + "\n";
  if (input_fd_ < 0 || write(input_fd_, text.data(), text.size()) != ssize_t(text.size())) {
    throw std::runtime_error("cannot write to the test shell");
  }
}

std::optional<nlohmann::json> WindowProcess::wait_report(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  changed_.wait_for(lock, limit, [&] {
    for (const auto& report : reports_) {
      if (match(report)) {
        found = report;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

namespace {

bool is_case(const nlohmann::json& report, const std::string& name) {
  return report.is_object() && report.value("case", "") == name;
}

}  // namespace

std::size_t WindowProcess::case_count(const std::string& name) const {
  std::lock_guard guard(mutex_);
  std::size_t count = 0;
  for (const auto& report : reports_) count += is_case(report, name);
  return count;
}

std::optional<nlohmann::json> WindowProcess::wait_case(const std::string& name, std::size_t skip,
                                                       std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& report : reports_) {
      if (is_case(report, name) && seen++ == skip) {
        found = report;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

nlohmann::json WindowProcess::run_case(const std::string& name, const nlohmann::json& params,
                                       std::chrono::milliseconds limit) {
  const std::size_t earlier = case_count(name);
  eval("runCase(" + nlohmann::json(name).dump() + ", " + params.dump() + ")");
  const auto report = wait_case(name, earlier, limit);
  if (!report) throw std::runtime_error("no report of case " + name);
  if (report->contains("error")) {
    throw std::runtime_error("case " + name + " failed: " + (*report)["error"].dump());
  }
  return (*report)["ok"];
}

void WindowProcess::signal(int signo) {
  if (!status_) ::kill(pid_, signo);
}

std::optional<int> WindowProcess::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = decode(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool WindowProcess::running() { return !wait_exit(0ms); }

std::string WindowProcess::err_text() const {
  std::ifstream in(err_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> WindowProcess::stdout_lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

}  // namespace marrowind::testing
