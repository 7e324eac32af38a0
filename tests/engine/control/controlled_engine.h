// The built engine started as the desktop starts it, for black-box tests of
// its control interface: its own temporary HOME and data folder, the
// simulation or the live file names, "--api-port 0", "--start-paused",
// the exchange at a given address (a dead port by default), every other
// outside service on a dead port, no credential or token variable of the
// surrounding environment. Calls go to the port of its runtime file with the
// token of its HOME.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/signal_logger.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

struct ControlledEngineOptions {
  bool simulation = true;  // --dry-run and the simulation file names
  std::string exchange = std::string(kDeadHost) + "/trade-api/v2";
  std::vector<std::string> extra_args = {};
  std::map<std::string, std::string> env = {};  // laid over the default environment
  std::string program = engine_binary();
  // Standard output and error appended to the mode's log file in the data
  // folder ("paper-bot.log" / "bot.log"), as the desktop sends them.
  bool output_to_log_file = false;
};

// A reply: status (-1 when the call failed) and the body parsed (discarded
// when not JSON).
struct ControlReply {
  int status = -1;
  nlohmann::ordered_json body;
  std::string text;
};

class ControlledEngine {
 public:
  explicit ControlledEngine(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data());
  }
  ~ControlledEngine() { stop(); }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path user_dir() const { return home() / ".quorvane"; }
  bool simulation() const { return options_.simulation; }
  std::filesystem::path state_path() const {
    return data() / (simulation() ? "veltrix_paper_state.json" : "veltrix_state.json");
  }
  std::filesystem::path db_path() const {
    return data() / (simulation() ? "veltrix_paper_signals.db" : "veltrix_signals.db");
  }
  std::filesystem::path log_path() const {
    return data() / (simulation() ? "paper-bot.log" : "bot.log");
  }
  std::filesystem::path runtime_path() const {
    return data() / (simulation() ? "runtime_paper.json" : "runtime.json");
  }
  std::filesystem::path csv_path() const { return data() / "veltrix_trades.csv"; }

  // Starts the engine and waits until its runtime file names the port.
  void start(ControlledEngineOptions options = {}) {
    options_ = std::move(options);
    std::filesystem::remove(runtime_path());
    std::map<std::string, std::string> env = offline_env(home());
    for (const char* name : {"VELTRIX_API_TOKEN", "KALSHI_API_KEY_ID", "KALSHI_PRIVATE_KEY_PATH",
                             "QUORVANE_ALLOW_ENV_CREDENTIALS", "QUORVANE_CREDENTIAL_BACKEND",
                             "VELTRIX_PUSHOVER_TOKEN", "VELTRIX_PUSHOVER_USER"}) {
      env[name] = "";
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = "";  // no keychain: the protected file
    for (const auto& [name, value] : options_.env) env[name] = value;

    std::vector<std::string> args = {"--platform",
                                     "kalshi",
                                     "--sports-mode",
                                     "--api-port",
                                     "0",
                                     "--data-dir",
                                     data().string(),
                                     "--db",
                                     db_path().string(),
                                     "--state",
                                     state_path().string(),
                                     "--start-paused",
                                     "--disable-harvest",
                                     "--kalshi-host",
                                     options_.exchange};
    if (simulation()) args.push_back("--dry-run");
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    if (options_.output_to_log_file) {
      env["ENGINE_LOG_FILE"] = log_path().string();
      args.insert(args.begin(),
                  {"-c", R"(exec "$0" "$@" >>"$ENGINE_LOG_FILE" 2>&1)", options_.program});
      process_ = std::make_unique<EngineProcess>("/bin/sh", args, env);
    } else {
      process_ = std::make_unique<EngineProcess>(options_.program, args, env);
    }
    ASSERT_TRUE(wait_published()) << "the engine published no port; its log:\n" << log();
  }

  // Stops the engine through its shutdown sequence.
  void stop() {
    if (!process_) return;
    if (process_->running()) {
      process_->signal(SIGTERM);
      process_->wait(std::chrono::seconds(20));
    }
    process_.reset();
  }

  EngineProcess& process() { return *process_; }
  std::string log() const {
    if (options_.output_to_log_file) return read_file(log_path());
    return process_ ? process_->err() : "";
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  ControlReply call(const std::string& method, const std::string& path,
                    const std::string& body = "") const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    const httplib::Headers auth = {{"Authorization", "Bearer " + token_}};
    httplib::Result r = method == "GET"      ? client.Get(path, auth)
                        : method == "DELETE" ? client.Delete(path, auth)
                        : method == "PATCH"  ? client.Patch(path, auth, body, "application/json")
                                             : client.Post(path, auth, body, "application/json");
    ControlReply reply;
    if (!r) return reply;
    reply.status = r->status;
    reply.text = r->body;
    reply.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    return reply;
  }
  ControlReply get(const std::string& path) const { return call("GET", path); }
  ControlReply post(const std::string& path, const std::string& body = "") const {
    return call("POST", path, body);
  }

  nlohmann::json state_file() const { return read_state_file(state_path()).value_or(nullptr); }

 private:
  bool wait_published() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && process_->running()) {
      const auto info =
          nlohmann::json::parse(read_file(runtime_path()), nullptr, false, /*comments=*/false);
      if (info.is_object() && info.contains("port")) {
        port_ = info["port"].get<int>();
        token_ = read_file(user_dir() / "api_token");
        return !token_.empty();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path root_;
  ControlledEngineOptions options_;
  std::unique_ptr<EngineProcess> process_;
  int port_ = 0;
  std::string token_;
};

// A signal with an open fill row in the signal database at `db`, for a
// position a test puts in the ledger; returns the signal's id.
inline long long seed_open_signal(const std::filesystem::path& db, const std::string& ticker,
                                  const std::string& question, bool paper, double entry_price,
                                  double opened_ts) {
  SignalLogger logger(db.string(), paper);
  Signal s;
  s.market.condition_id = ticker;
  s.market.question = question;
  s.side = "YES";
  s.confidence = "MED";
  s.entry_price = entry_price;
  s.fair_price = entry_price + 0.1;
  s.source = "market_fav_hockey";
  const long long id = logger.log_signal(s, true, 2.0);
  logger.log_open(id, opened_ts);
  logger.close();
  return id;
}

}  // namespace quorvane::testing
