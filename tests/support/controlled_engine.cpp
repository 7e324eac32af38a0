/*
 * Runs an engine as a child process for a test and talks to its control interface. The constructor
 * makes the home and data directories under the root. start launches the engine, then waits for it
 * to publish its runtime file and fails the test if it does not. call sends one authenticated
 * request with the port and token read at that point, so it needs a successful start first. stop,
 * which the destructor also runs, sends SIGTERM, waits up to 20 seconds and drops the process.
 */
#include "tests/support/controlled_engine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/engine_files_view.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

ControlledEngine::ControlledEngine(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(data());
}

ControlledEngine::~ControlledEngine() { stop(); }

void ControlledEngine::start(ControlledEngineOptions options) {
  launch(std::move(options));
  ASSERT_TRUE(wait_published()) << "the engine published no port; its log:\n" << log();
}

void ControlledEngine::launch(ControlledEngineOptions options) {
  // The stored options later decide where log() reads the output from.
  options_ = std::move(options);
  // Removes a runtime file left by an earlier run, so wait_published cannot read a stale port.
  std::filesystem::remove(runtime_path());
  std::map<std::string, std::string> env = offline_env_without_credentials(home());
  // The caller's env overrides the offline defaults key by key.
  for (const auto& [name, value] : options_.env) env[name] = value;

  std::vector<std::string> args = EngineCommand{.simulation = options_.simulation,
                                                .data_dir = data(),
                                                .exchange = options_.exchange,
                                                .api_port = options_.api_port,
                                                .start_paused = options_.start_paused,
                                                .harvest = false,
                                                .extra = options_.extra_args}
                                      .args();
  if (options_.output_to_log_file) {
    env["ENGINE_LOG_FILE"] = log_path().string();
    // Runs through sh so the output is appended to the log file: sh -c takes the program as $0 and
    // the engine args as $@, and exec replaces the shell so signals reach the engine.
    args.insert(args.begin(),
                {"-c", R"(exec "$0" "$@" >>"$ENGINE_LOG_FILE" 2>&1)", options_.program});
    process_ = std::make_unique<EngineProcess>("/bin/sh", args, env);
  } else {
    process_ = std::make_unique<EngineProcess>(options_.program, args, env);
  }
}

void ControlledEngine::stop() {
  // Returns at once if nothing was launched or the process was already stopped.
  if (!process_) return;
  if (process_->running()) {
    process_->signal(SIGTERM);
    // The wait result is ignored; the process object is dropped either way.
    process_->wait(std::chrono::seconds(20));
  }
  process_.reset();
}

std::string ControlledEngine::log() const {
  // When the output went to the log file, it is read from there.
  if (options_.output_to_log_file) return read_file(log_path());
  return process_ ? process_->err() : "";
}

ControlReply ControlledEngine::call(const std::string& method, const std::string& path,
                                    const std::string& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60);
  const httplib::Headers auth = {{"Authorization", "Bearer " + token_}};
  // Any method other than GET, DELETE or PATCH is sent as a POST.
  httplib::Result r = method == "GET"      ? client.Get(path, auth)
                      : method == "DELETE" ? client.Delete(path, auth)
                      : method == "PATCH"  ? client.Patch(path, auth, body, "application/json")
                                           : client.Post(path, auth, body, "application/json");
  ControlReply reply;
  // A failed connection returns the reply as default-built.
  if (!r) return reply;
  reply.status = r->status;
  reply.text = r->body;
  // The body is parsed without exceptions, so a non-JSON body gives a discarded value while text
  // keeps the raw body.
  reply.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
  return reply;
}

nlohmann::json ControlledEngine::state_file() const {
  // When read_state_file yields nothing, the result is JSON null.
  return read_state_file(state_path()).value_or(nullptr);
}

bool ControlledEngine::wait_published() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Stops early if the engine exits, so a crash does not cost the full 30 seconds.
  while (std::chrono::steady_clock::now() < deadline && process_->running()) {
    const auto info =
        nlohmann::json::parse(read_file(runtime_path()), nullptr, false, /*comments=*/false);
    if (info.is_object() && info.contains("port")) {
      port_ = info["port"].get<int>();
      // The token file is written before the interface listens, the runtime
      // file after.
      token_ = read_file(user_dir() / "api_token");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace quorvane::testing
