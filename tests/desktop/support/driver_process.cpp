/*
 * Starts the driver as a line-oriented child and turns its standard output into a map of replies
 * keyed by request id, guarded by one mutex shared by the child's reader callbacks and the test
 * thread. call and hook send a JSON line with a fresh id, then block on the condition variable
 * until that id's reply is recorded or output closes. The constructor's callbacks capture this;
 * child_ is declared last, so it is destroyed first, before the members they touch.
 */
#include "tests/desktop/support/driver_process.h"

#include <stdexcept>

namespace marrowind::testing {
namespace {

std::vector<std::string> driver_arguments(const DriverOptions& options) {
  std::vector<std::string> args = {
      (options.program.empty() ? driver_binary() : options.program).string()};
  if (!options.resources.empty()) {
    args.push_back("--resources");
    args.push_back(options.resources.string());
  }
  // startup true adds nothing, while false adds --no-startup.
  if (!options.startup) args.push_back("--no-startup");
  return args;
}

std::map<std::string, std::string> driver_env(const DriverOptions& options) {
  std::map<std::string, std::string> env = options.env;
  // emplace never overwrites, so a HOME given in options.env wins over options.home.
  env.emplace("HOME", options.home.string());
  return env;
}

}  // namespace

std::filesystem::path driver_binary() { return MARROWIND_DRIVER_BIN; }
std::filesystem::path fake_engine_binary() { return FAKE_ENGINE_BIN; }

DriverProcess::DriverProcess(const DriverOptions& options)
    : child_(
          driver_arguments(options),
          quorvane::testing::environment_with(driver_env(options), options.unset),
          [this](const std::string& line) { on_line(line); },
          [this] {
            std::lock_guard guard(mutex_);
            // Lets wait_reply stop waiting when the driver exits without sending the awaited
            // reply.
            output_closed_ = true;
            changed_.notify_all();
          }) {}

DriverProcess::~DriverProcess() {
  close_input();
  // Closing input first lets the driver end on its own; only if it takes longer than 10 s is it
  // killed.
  if (!wait_exit(10s)) kill_hard();
}

void DriverProcess::on_line(const std::string& line) {
  std::lock_guard guard(mutex_);
  lines_.push_back(line);
  const auto message = nlohmann::json::parse(line, nullptr, false);
  // Only objects with an integer id count as replies; every other line, events included, goes only
  // into lines_.
  if (message.is_object() && message.contains("id") && message["id"].is_number_integer()) {
    DriverReply reply;
    // ok means the "ok" key is present, even when its value is null. err is copied only when it is
    // a string.
    reply.ok = message.contains("ok");
    if (reply.ok) reply.value = message["ok"];
    if (message.contains("err") && message["err"].is_string()) reply.err = message["err"];
    // A repeated id overwrites the earlier reply.
    replies_[message["id"].get<long>()] = reply;
  }
  changed_.notify_all();
}

void DriverProcess::send_line(const std::string& line) { child_.write_line(line); }

DriverReply DriverProcess::wait_reply(long id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A reply that came in before this call is found at once, because the predicate is checked
  // before waiting. A time-out, or closed output with no reply for this id, throws.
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
  // The acknowledgement's content is ignored; only a time-out or the driver's exit throws.
  wait_reply(id, limit);
}

void DriverProcess::close_input() { child_.close_input(); }

std::optional<int> DriverProcess::wait_exit(std::chrono::milliseconds limit) {
  return child_.wait_exit(limit);
}

void DriverProcess::kill_hard() { child_.kill_hard(); }

std::string DriverProcess::err_text() const { return child_.err_text(); }

std::vector<std::string> DriverProcess::stdout_lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

}  // namespace marrowind::testing
