// The engine's command line and the settings derived from it at start: the
// option parser (argparse-style usage and errors), Config built from the
// options, the data directory and the simulation lock (--dry-run).
//
// Order at start: parse_command_line -> apply_data_directory -> apply_simulation_lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/config.h"

namespace quorvane {

// What the command line sets on the engine object besides Config.
struct ApiOptions {
  bool enabled = true;
  std::string host = "0.0.0.0";
  int port = 8787;
  bool strict_port = false;
  std::string token;  // --api-token, else VELTRIX_API_TOKEN unchanged, else empty
};

struct StartupOptions {
  Config config;
  ApiOptions api;
  bool dry_run = false;
  bool start_paused = false;
  // --data-dir when non-empty, else QUORVANE_DATA_DIR trimmed when non-empty.
  // apply_data_directory turns it into the absolute folder.
  std::optional<std::string> data_dir;
};

struct ParseOutcome {
  std::optional<StartupOptions> options;  // set when the engine should go on
  int exit_code = 0;                      // without options: 0 after --help, 2 after an error
  std::string out;                        // help text (standard output)
  std::string err;                        // usage and error line (standard error)
};

// Reads an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// Parses the arguments after the program name and derives the settings
// (scan interval, harvest threshold, platform, round-trip cost, Config, API
// options, data-directory choice). No side effects; nothing is printed. A
// --api-port outside 0 to 65535, or a --balance that is not a finite amount
// above 0, is refused as a bad option is (usage and error, exit status 2).
ParseOutcome parse_arguments(const std::vector<std::string>& args,
                             const EnvLookup& env = process_environment);

// parse_arguments on argv, printing `out` to standard output and `err` to
// standard error.
ParseOutcome parse_command_line(int argc, char** argv);

// "usage: quorvane-engine [-h] [--balance BALANCE] ...\n" and the full help.
std::string usage_text();
std::string help_text();

// With a data directory: expands a leading "~", makes it absolute, creates it
// with its parents (a failure is logged, start-up goes on), joins relative
// database and state paths to it and logs "Data directory: {dir}".
void apply_data_directory(StartupOptions& options);

// Only with --dry-run: removes the wallet variables (and on Kalshi the
// exchange key variables) from the environment, sets force_paper and logs the
// lock warning.
void apply_simulation_lock(StartupOptions& options);

// Python's os.path.expanduser and os.path.abspath for POSIX paths.
std::string expand_user(const std::string& path);
std::string absolute_path(const std::string& path);

}  // namespace quorvane
