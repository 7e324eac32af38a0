// marrowind-driver: the desktop application without its window. It runs the
// start-up task, then reads one JSON object per line on standard input:
//
//   {"id":N,"cmd":"start_engine","args":{"mode":"sim"}}  -> {"id":N,"ok":5123}
//                                                        or {"id":N,"err":"..."}
//   {"hook":"window_destroyed"}   {"hook":"app_exit"}    (with "id": answered {"id":N,"ok":null})
//
// Events for the page are printed as {"event":"...","payload":...}. The end
// of input runs the exit hook and ends the program. QUORVANE_UPDATE_ENDPOINT
// and QUORVANE_UPDATE_PUBKEY replace the release address and key (tests), so
// the driver is never shipped: the build puts it in test-bundle/, beside the
// bundle.
//
//   marrowind-driver [--resources DIR] [--no-startup]
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/account/data_dir.h"
#include "desktop/app/update_overrides.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/startup/startup.h"
#include "desktop/supervisor/app_state.h"
#include "desktop/supervisor/desktop_app.h"
#include "desktop/update/update_service.h"

namespace {

namespace fs = std::filesystem;
using marrowind::DesktopApp;

constexpr const char* kUsage = "usage: marrowind-driver [--resources DIR] [--no-startup]\n";

struct Options {
  fs::path resources;
  bool startup = true;
};

// The folder of the running program: the bundle's top.
fs::path program_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(".") : self.parent_path();
}

Options parse_options(int argc, char** argv) {
  Options options;
  options.resources = program_folder();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--resources" && i + 1 < argc) {
      options.resources = argv[++i];
    } else if (arg == "--no-startup") {
      options.startup = false;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stderr);
      std::exit(0);
    } else {
      const std::string problem = arg == "--resources"
                                      ? "--resources needs a folder"
                                      : "unknown argument '" + std::string(arg) + "'";
      std::fprintf(stderr, "marrowind-driver: %s\n%s", problem.c_str(), kUsage);
      std::exit(2);
    }
  }
  return options;
}

// One JSON object per line on standard output, whole lines from any thread.
void print_line(const nlohmann::ordered_json& message) {
  static std::mutex* mutex = new std::mutex();
  const std::string line =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard guard(*mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void print_error(const nlohmann::json& id, const std::string& error) {
  nlohmann::ordered_json reply;
  reply["id"] = id;
  reply["err"] = error;
  print_line(reply);
}

void print_ok(const nlohmann::json& id, nlohmann::ordered_json value) {
  nlohmann::ordered_json reply;
  reply["id"] = id;
  reply["ok"] = std::move(value);
  print_line(reply);
}

void handle_line(const DesktopApp& app, const std::string& line) {
  const auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) {
    print_error(nullptr, "each line must be one JSON object");
    return;
  }
  const nlohmann::json id = message.value("id", nlohmann::json());
  if (const auto hook = message.find("hook"); hook != message.end()) {
    if (*hook == "window_destroyed") {
      marrowind::on_window_destroyed(app);
    } else if (*hook == "app_exit") {
      marrowind::on_app_exit(app);
    } else {
      print_error(id, "unknown hook " + hook->dump());
      return;
    }
    if (message.contains("id")) print_ok(id, nullptr);
    return;
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    print_error(id, "a line needs \"cmd\" (a command name) or \"hook\"");
    return;
  }
  const nlohmann::json args = message.value("args", nlohmann::json());
  marrowind::dispatch_command(app, cmd->get<std::string>(), args,
                              [id](marrowind::CommandResult result) {
                                if (result.ok) {
                                  print_ok(id, std::move(result.value));
                                } else {
                                  print_error(id, result.error);
                                }
                              });
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader gone away is seen as a failed write
  const Options options = parse_options(argc, argv);

  // The updater is registered before the managed state, as in the window.
  const auto* updater = new marrowind::UpdateService(
      marrowind::register_updater(marrowind::update_settings_with_overrides()));
  const fs::path data_dir = marrowind::data_dir();
  marrowind::create_data_dir(data_dir);
  // Never destroyed: the start-up thread may still wait for a port at exit.
  auto* state = new marrowind::AppState(data_dir);
  auto* app = new DesktopApp{options.resources, *state,
                             [](std::string_view event, const nlohmann::json& payload) {
                               nlohmann::ordered_json message;
                               message["event"] = event;
                               message["payload"] = payload;
                               print_line(message);
                             },
                             updater};
  if (options.startup) marrowind::start_startup_task(*app);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(*app, line);
  }
  marrowind::on_app_exit(*app);
  std::fflush(stdout);
  std::_Exit(0);
}
