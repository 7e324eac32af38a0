// fake-engine: stands in for quorvane-engine where the desktop supervisor is
// under test. Installed as "binaries/quorvane-engine" in a test's resource
// folder, it shows what the supervisor sees of an engine: it records its
// start (arguments, environment, the pick-strategy marker, whether a runtime
// file was already there), every TERM and its exit, as JSON lines in
// "fake_engine_events.jsonl" in its --data-dir; it prints one line on each
// output stream; it publishes the runtime file of its mode; and it ends when
// its --supervisor-pid is gone (checked every 100 ms).
//
// What it does is scripted per mode by "fake_engine.json" in --data-dir:
//
//   {"sim":  {"publish": "port", "publish_after_ms": 200,
//             "on_term": "exit", "term_exit_after_ms": 0},
//    "live": {"publish": "never", "on_term": "ignore", "exit_after_ms": 1500, "exit_code": 3,
//             "exit_message": "database or disk is full"}}
//
//   publish            "port" (a real listening port, the default), "never", or
//                      "value": write "port_value" (any JSON) as the port
//   publish_after_ms   delay before the runtime file appears (default 0)
//   on_term            "exit" (default) or "ignore"
//   term_exit_after_ms how long an exit on TERM takes (default 0)
//   exit_after_ms      exit by itself this long after start, with exit_code, after
//                      printing exit_message (if any) on standard error
//
// The mode is "sim" when the base name of --state contains "paper", as the
// engine decides. Any other argument is accepted and recorded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kMaxLife = std::chrono::minutes(10);  // never outlives a broken test for long

struct Arguments {
  std::vector<std::string> all;  // after the program name
  fs::path data_dir = ".";
  std::string state = "veltrix_state.json";
  int supervisor_pid = 0;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) args.all.emplace_back(argv[i]);
  // "--name value" and "--name=value", as the engine reads them.
  for (std::size_t i = 0; i < args.all.size(); ++i) {
    std::string name = args.all[i];
    std::string value;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.all.size()) {
      value = args.all[i + 1];
    } else {
      break;
    }
    if (name == "--data-dir") args.data_dir = value;
    if (name == "--state") args.state = value;
    if (name == "--supervisor-pid") args.supervisor_pid = std::atoi(value.c_str());
  }
  return args;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Recorder {
 public:
  explicit Recorder(fs::path path) : path_(std::move(path)) {}

  // One line per event, written with one append so that concurrent engines
  // never interleave inside a line.
  void record(json event) {
    event["pid"] = getpid();
    event["unix_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
  }

 private:
  fs::path path_;
};

// A TCP port on 127.0.0.1 that accepts connections while this process lives.
int listen_on_free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void write_runtime_file(const fs::path& path, const json& port, bool paper) {
  json runtime = {{"port", port},
                  {"host", "0.0.0.0"},
                  {"pid", getpid()},
                  {"paper", paper},
                  {"started_ts", static_cast<double>(std::time(nullptr))}};
  const fs::path temporary = path.string() + ".tmp";
  std::ofstream(temporary, std::ios::binary) << runtime.dump(2);
  std::error_code ignored;
  fs::rename(temporary, path, ignored);
}

json environment() {
  json env = json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  return env;
}

bool supervisor_gone(int pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto started = Clock::now();
  const Arguments args = parse_arguments(argc, argv);
  const bool paper = fs::path(args.state).filename().string().find("paper") != std::string::npos;
  const std::string mode = paper ? "sim" : "live";
  const fs::path runtime_file = args.data_dir / (paper ? "runtime_paper.json" : "runtime.json");
  const fs::path marker =
      args.data_dir / (paper ? ".veltrix_paper_pick_strategy" : ".veltrix_pick_strategy");

  json script =
      json::parse(read_text(args.data_dir / "fake_engine.json").value_or("{}"), nullptr, false);
  if (!script.is_object()) script = json::object();
  json plan = script.value(mode, json::object());
  if (!plan.is_object()) plan = json::object();
  const std::string publish = plan.value("publish", "port");
  const auto publish_after = std::chrono::milliseconds(plan.value("publish_after_ms", 0));
  const bool ignore_term = plan.value("on_term", "exit") == "ignore";
  const auto term_exit_after = std::chrono::milliseconds(plan.value("term_exit_after_ms", 0));
  std::optional<Clock::time_point> exit_by_itself;
  if (plan.contains("exit_after_ms")) {
    exit_by_itself = started + std::chrono::milliseconds(plan["exit_after_ms"].get<int>());
  }
  const int exit_code = plan.value("exit_code", 0);
  const std::string exit_message = plan.value("exit_message", "");

  Recorder recorder(args.data_dir / "fake_engine_events.jsonl");
  const auto marker_text = read_text(marker);
  recorder.record({{"event", "start"},
                   {"mode", mode},
                   {"argv0", argc > 0 ? argv[0] : ""},
                   {"args", args.all},
                   {"env", environment()},
                   {"marker", marker_text ? json(*marker_text) : json(nullptr)},
                   {"runtime_file_at_start", fs::exists(runtime_file)}});
  if (marker_text) fs::remove(marker);  // taken, as the engine does
  std::printf("fake engine %s pid %d: standard output\n", mode.c_str(), getpid());
  std::fflush(stdout);
  std::fprintf(stderr, "fake engine %s pid %d: standard error\n", mode.c_str(), getpid());

  bool published = publish == "never";
  std::optional<Clock::time_point> exit_on_term;
  auto next_supervisor_check = started;
  for (;;) {
    const auto now = Clock::now();
    if (!published && now - started >= publish_after) {
      published = true;
      if (publish == "value") {
        write_runtime_file(runtime_file, plan.value("port_value", json()), paper);
      } else {
        const int port = listen_on_free_port();
        if (port > 0) write_runtime_file(runtime_file, port, paper);
      }
    }
    if (exit_on_term && now >= *exit_on_term) {
      recorder.record({{"event", "exit"}, {"reason", "term"}});
      return 0;
    }
    if (exit_by_itself && now >= *exit_by_itself) {
      if (!exit_message.empty()) std::fprintf(stderr, "%s\n", exit_message.c_str());
      recorder.record({{"event", "exit"}, {"reason", "self"}, {"code", exit_code}});
      return exit_code;
    }
    if (now >= next_supervisor_check) {
      next_supervisor_check = now + std::chrono::milliseconds(100);
      if (supervisor_gone(args.supervisor_pid)) {
        recorder.record({{"event", "exit"}, {"reason", "supervisor gone"}});
        return 0;
      }
    }
    if (now - started > kMaxLife) {
      recorder.record({{"event", "exit"}, {"reason", "too old"}});
      return 1;
    }

    const timespec tick{0, 10'000'000};
    const int signo = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signo == SIGTERM || signo == SIGINT) {
      recorder.record({{"event", signo == SIGTERM ? "term" : "int"}});
      if (!ignore_term && !exit_on_term) exit_on_term = Clock::now() + term_exit_after;
    }
  }
}
