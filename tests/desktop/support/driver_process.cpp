#include "tests/desktop/support/driver_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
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

}  // namespace

std::filesystem::path driver_binary() { return MARROWIND_DRIVER_BIN; }
std::filesystem::path fake_engine_binary() { return FAKE_ENGINE_BIN; }

DriverProcess::DriverProcess(const DriverOptions& options) {
  char pattern[] = "/tmp/marrowind-driver-err-XXXXXX";
  const int err_fd = mkstemp(pattern);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  err_path_ = pattern;

  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  env["HOME"] = options.home.string();
  for (const auto& [name, value] : options.env) env[name] = value;
  for (const auto& name : options.unset) env.erase(name);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);

  std::vector<std::string> args = {
      (options.program.empty() ? driver_binary() : options.program).string()};
  if (!options.resources.empty()) {
    args.push_back("--resources");
    args.push_back(options.resources.string());
  }
  if (!options.startup) args.push_back("--no-startup");

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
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
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
  reader_ = std::thread([this] { read_output(); });
}

DriverProcess::~DriverProcess() {
  close_input();
  if (!wait_exit(10s)) kill_hard();
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) close(output_fd_);
  std::error_code ignored;
  std::filesystem::remove(err_path_, ignored);
}

void DriverProcess::read_output() {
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
      std::lock_guard guard(mutex_);
      lines_.push_back(line);
      const auto message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_object() && message.contains("id") && message["id"].is_number_integer()) {
        DriverReply reply;
        reply.ok = message.contains("ok");
        if (reply.ok) reply.value = message["ok"];
        if (message.contains("err") && message["err"].is_string()) reply.err = message["err"];
        replies_[message["id"].get<long>()] = reply;
      }
      changed_.notify_all();
    }
  }
  std::lock_guard guard(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

void DriverProcess::send_line(const std::string& line) {
  const std::string text = line + "\n";
  if (input_fd_ < 0 || write(input_fd_, text.data(), text.size()) != ssize_t(text.size())) {
    throw std::runtime_error("cannot write to the driver");
  }
}

DriverReply DriverProcess::wait_reply(long id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return replies_.count(id) || output_closed_; }) ||
      !replies_.count(id)) {
    throw std::runtime_error("no reply to request " + std::to_string(id));
  }
  return replies_[id];
}

DriverReply DriverProcess::call(const std::string& cmd, const nlohmann::json& args,
                                std::chrono::milliseconds limit) {
  const long id = next_id();
  send_line(nlohmann::json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump());
  return wait_reply(id, limit);
}

void DriverProcess::hook(const std::string& name, std::chrono::milliseconds limit) {
  const long id = next_id();
  send_line(nlohmann::json({{"id", id}, {"hook", name}}).dump());
  wait_reply(id, limit);
}

void DriverProcess::close_input() {
  if (input_fd_ >= 0) close(input_fd_);
  input_fd_ = -1;
}

std::optional<int> DriverProcess::wait_exit(std::chrono::milliseconds limit) {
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

void DriverProcess::kill_hard() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = decode(status);
}

std::string DriverProcess::err_text() const {
  std::ifstream in(err_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> DriverProcess::stdout_lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

}  // namespace marrowind::testing
