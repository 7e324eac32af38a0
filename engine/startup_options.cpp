/*
 * Turns the command line and environment into StartupOptions and prepares the file system for a
 * run. parse_arguments checks the arguments against one shared option table, rejects impossible
 * port and balance values, then fills Config in order: derived settings first, then direct
 * settings from settings_table, then league switches and API options. After parsing,
 * apply_data_directory makes the data folder absolute and creates it, and places the signal
 * database and state file inside it. apply_simulation_lock removes credential variables from the
 * environment and forces paper trading when --dry-run was given. parse_command_line adds writing
 * help and error text to stdout and stderr.
 */
#include "engine/startup_options.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/base/arg_parser.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/model/settings_table.h"

namespace quorvane {

namespace {

constexpr const char* kProg = "quorvane-engine";
constexpr const char* kDescription =
    "Veltrix v9 \xE2\x80\x94 Polymarket Auto-Trader (real edge sources)";

using K = ArgKind;

// Built once, on first use, as a function-local static and shared by usage, help and parsing, so
// all three describe the same options.
const ArgParser& parser() {
  // The defaults quoted in these help strings are text only; the values actually used come from
  // parse_arguments and from the Config defaults that no option overrides.
  static const ArgParser instance(
      kProg, kDescription,
      {
          {"--balance", K::kFloat, "starting balance in dollars (default 100)"},
          {"--interval", K::kInt, "seconds between scans (default 60; 5 in sports mode)"},
          {"--harvest", K::kFloat,
           "balance at which profit is banked (default balance x (1 + harvest-pct))"},
          {"--harvest-pct", K::kFloat,
           "harvest threshold above the balance as a fraction (default 0.05)"},
          {"--disable-harvest", K::kFlag, "never bank profit"},
          {"--harvest-interval", K::kFloat,
           "dollars banked per that much realised profit (default 0: threshold - balance)"},
          {"--tp", K::kFloat, "take-profit fraction (default 0.04)"},
          {"--sl", K::kFloat, "stop-loss fraction (default 0.04)"},
          {"--sl-blacklist-seconds", K::kInt, "re-entry cooldown after a stop-loss (default 3600)"},
          {"--max-pos", K::kInt, "most open positions (default 8)"},
          {"--max-deployed", K::kFloat,
           "cap on the summed cost of open positions (default 0: none)"},
          {"--min-entry-price", K::kFloat, "lognormal: lowest entry price (default 0.1)"},
          {"--max-entry-price", K::kFloat, "lognormal: highest entry price (default 0.9)"},
          {"--max-fair-price", K::kFloat, "lognormal: highest fair price (default 0.85)"},
          {"--max-entries-per-market", K::kInt, "most entries per game (default 3)"},
          {"--fee-cost", K::kFloat,
           "round-trip cost fraction (default 0.035 on Kalshi, else 0.02)"},
          {"--min-edge", K::kFloat, "least edge after fees (default 0.01)"},
          {"--db", K::kText, "signal database (default veltrix_signals.db)"},
          {"--state", K::kText, "state file (default veltrix_state.json)"},
          {"--data-dir", K::kText, "folder for the engine's files (default QUORVANE_DATA_DIR)"},
          {"--dry-run", K::kFlag, "simulation lock: paper trading only, credentials ignored"},
          {"--supervisor-pid", K::kInt, "stop when this process is gone (default 0: none)"},
          {"--platform", K::kChoice, "venue (default polymarket)", {"polymarket", "kalshi"}},
          {"--kalshi-host", K::kText, "Kalshi trade API base address"},
          {"--debug-scanner", K::kFlag, "log one raw market on the first Kalshi scan"},
          {"--sports-mode", K::kFlag, "trade live sports markets"},
          {"--sports-edge", K::kFloat, "lognormal: least edge over costs (default 0.03)"},
          {"--start-paused", K::kFlag, "start paused, restoring saved settings"},
          {"--strategy",
           K::kChoice,
           "entry strategy (default simple_favorites)",
           {"simple_favorites", "simple_underdogs", "lognormal", "market_favorites"}},
          {"--agnostic-min-entry", K::kFloat,
           "market_favorites: lowest entry price (default 0.85)"},
          {"--agnostic-max-entry", K::kFloat,
           "market_favorites: highest entry price (default 0.97)"},
          {"--agnostic-max-hours", K::kFloat,
           "market_favorites: latest close in hours (default 0: off)"},
          {"--agnostic-min-upmove", K::kFloat,
           "market_favorites: least rise since first seen (default 0: off)"},
          {"--agnostic-categories", K::kText,
           "market_favorites: comma-separated categories to trade"},
          {"--agnostic-side",
           K::kChoice,
           "market_favorites: side to buy (default favorite)",
           {"favorite", "underdog"}},
          {"--agnostic-live-only", K::kFlag,
           "market_favorites: only games dated today or yesterday"},
          {"--agnostic-min-progress", K::kFloat,
           "market_favorites: least match progress (default 0: off)"},
          {"--agnostic-exclude-categories", K::kText,
           "market_favorites: comma-separated categories to skip"},
          {"--agnostic-hold-floor", K::kFloat,
           "market_favorites: price the lead must hold (default 0: band low)"},
          {"--agnostic-hold-minutes", K::kFloat,
           "market_favorites: minutes the lead must hold (default 0: off)"},
          {"--liquidity-gate", K::kFlag, "refuse buys the order book cannot fill"},
          {"--liquidity-min-depth-ratio", K::kFloat,
           "book depth needed per wanted contract (default 1.0)"},
          {"--simple-min-entry", K::kFloat, "simple_favorites: lowest entry price (default 0.85)"},
          {"--simple-max-entry", K::kFloat, "simple_favorites: highest entry price (default 0.97)"},
          {"--simple-min-elapsed", K::kFloat,
           "simple_favorites: least fraction of the game played (default 0.5)"},
          {"--underdog-min-entry", K::kFloat,
           "simple_underdogs: lowest entry price (default 0.08)"},
          {"--underdog-max-entry", K::kFloat,
           "simple_underdogs: highest entry price (default 0.2)"},
          {"--underdog-min-elapsed", K::kFloat,
           "simple_underdogs: least fraction of the game played (default 0.5)"},
          {"--simple-target-profit", K::kFloat, "dollars of profit aimed at per buy (default 1.0)"},
          {"--position-pct-max", K::kFloat,
           "largest position as a fraction of the balance (default 0.15)"},
          {"--position-pct-min", K::kFloat,
           "smallest position as a fraction of the balance (default 0.1)"},
          {"--disable-sports", K::kText, "comma-separated league keys to switch off"},
          {"--no-nba", K::kFlag, "switch off nba"},
          {"--no-nhl", K::kFlag, "switch off nhl"},
          {"--no-mlb", K::kFlag, "switch off mlb"},
          {"--enable-mls", K::kFlag, "switch on mls (off by default)"},
          {"--enable-nba", K::kFlag, "switch on nba (off by default)"},
          {"--allow-tie-markets", K::kFlag, "also trade tie and draw markets"},
          {"--max-hours-to-close", K::kFloat, "latest close in hours (default 0: off)"},
          {"--live-window-hours", K::kFloat, "broader close-time cap in hours (default 0: off)"},
          {"--series-window-hours", K::kFloat,
           "close-time cap for series games in hours (default 12)"},
          {"--no-api", K::kFlag, "run without the control interface"},
          {"--api-host", K::kText, "control interface bind address (default 0.0.0.0)"},
          {"--api-port", K::kInt, "control interface port (default 8787; 0: any free port)"},
          {"--api-strict-port", K::kFlag, "fail rather than move when the port is busy"},
          {"--api-token", K::kText, "control interface bearer token (default VELTRIX_API_TOKEN)"},
      });
  return instance;
}

// Comma-separated list: pieces trimmed and lower-cased, empty ones dropped.
KeySet key_set(const std::string& text) {
  // For example, " NBA, ,nhl " gives {nba, nhl}.
  KeySet out;
  for (const auto& piece : split(text, ',')) {
    std::string key = to_lower(trim(piece));
    if (!key.empty()) out.insert(std::move(key));
  }
  return out;
}

// Sets `setting` from its option when the option sets it directly.
void apply_option(const Setting& setting, const ParsedArgs& a, Config& c) {
  const std::string name(setting.option.name);
  switch (setting.option.use) {
    case OptionUse::kValue:
      // The member pointer's field type picks the accessor, and the field's current value is the
      // fallback, so an absent option leaves the default; fields of any other type are left
      // untouched here.
      std::visit(
          [&](auto member) {
            auto& field = c.*member;
            using Field = std::remove_reference_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, double>) {
              field = a.number(name, field);
            } else if constexpr (std::is_same_v<Field, int>) {
              field = a.integer(name, field);
            } else if constexpr (std::is_same_v<Field, std::string>) {
              field = a.text(name, field);
            }
          },
          setting.member);
      break;
    case OptionUse::kFlagOn:
    case OptionUse::kFlagOff:
      // kFlagOn stores whether the flag was given and kFlagOff stores whether it was absent, so a
      // kFlagOff option turns its setting off when present.
      c.*std::get<bool Config::*>(setting.member) =
          a.flag(name) == (setting.option.use == OptionUse::kFlagOn);
      break;
    case OptionUse::kKeyList:
      // An absent option gives an empty set, replacing any default set.
      c.*std::get<KeySet Config::*>(setting.member) = key_set(a.text(name, ""));
      break;
    case OptionUse::kNone:
    // kDerived settings are computed in parse_arguments before the table loop runs; skipping them
    // here keeps those values.
    case OptionUse::kDerived:
      break;
  }
}

std::string join_path(const std::string& dir, const std::string& name) {
  // An absolute name is kept as it is, and an empty dir gives the name alone.
  if (!name.empty() && name[0] == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// os.path.normpath for POSIX paths.
std::string normalise(const std::string& path) {
  if (path.empty()) return ".";
  std::size_t slashes = path[0] == '/' ? 1 : 0;
  // Exactly two leading slashes are kept, as POSIX allows; three or more collapse to one.
  if (path.rfind("//", 0) == 0 && path.rfind("///", 0) != 0) slashes = 2;
  std::vector<std::string> parts;
  for (const auto& part : split(path, '/')) {
    if (part.empty() || part == ".") continue;
    // A ".." is kept when the path is relative and there is nothing to cancel, or when it follows
    // another "..". It removes the previous part otherwise, and is dropped at the root. For
    // example, "a/../../b" gives "../b" and "/../x" gives "/x".
    if (part != ".." || (slashes == 0 && parts.empty()) ||
        (!parts.empty() && parts.back() == "..")) {
      parts.push_back(part);
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string out(slashes, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  // A path that cancels out entirely, such as "a/..", becomes ".".
  return out.empty() ? "." : out;
}

// Values whose type fits but that no engine can start with: a port the
// system cannot bind under that number, and a balance that is not an amount
// of money. The message after "argument {option}: ", or nothing.
std::optional<std::pair<const char*, std::string>> out_of_range(const ParsedArgs& a) {
  if (a.has("--api-port")) {
    const int port = a.integer("--api-port", 0);
    // Example message once prefixed: "argument --api-port: port 70000 is out of range (0 to 65535;
    // 0: any free port)".
    if (port < 0 || port > 65535) {
      return std::pair("--api-port", "port " + std::to_string(port) +
                                         " is out of range (0 to 65535; 0: any free port)");
    }
  }
  if (a.has("--balance")) {
    const double balance = a.number("--balance", 0.0);
    // NaN, infinities, zero and negative balances are all refused.
    if (!std::isfinite(balance) || balance <= 0.0) {
      return std::pair("--balance", "starting balance " + py_float(balance) +
                                        " is out of range (an amount above 0)");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset gives nothing; a set but empty variable gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string usage_text() { return parser().usage(); }
std::string help_text() { return parser().help(); }

ParseOutcome parse_arguments(const std::vector<std::string>& args, const EnvLookup& env) {
  const ArgParseResult parsed = parser().parse(args);
  // Help is not an error: exit code 0, with the help text meant for stdout.
  if (parsed.status == ArgParseResult::Status::kHelp) return {std::nullopt, 0, help_text(), ""};
  if (parsed.status == ArgParseResult::Status::kError) {
    // Parse errors give exit code 2, with the text meant for stderr.
    return {std::nullopt, 2, "", parser().error_text(parsed.error)};
  }
  const ParsedArgs& a = parsed.args;
  if (const auto bad = out_of_range(a)) {
    const std::string message = std::string("argument ") + bad->first + ": " + bad->second;
    return {std::nullopt, 2, "", parser().error_text(message)};
  }

  StartupOptions options;
  Config& c = options.config;

  // Derived settings.
  c.scan_interval_seconds = a.integer("--interval", 60);
  if (a.flag("--sports-mode")) {
    bool interval_given = false;
    // The raw arguments are scanned by prefix, so both "--interval 10" and "--interval=10" keep
    // the given value; sports mode lowers the interval to 5 only when none was given.
    for (const auto& arg : args) interval_given = interval_given || starts_with(arg, "--interval");
    if (!interval_given) c.scan_interval_seconds = 5;
  }
  const double balance = a.number("--balance", 100.0);
  // --harvest wins outright; otherwise the default balance of 100 with pct 0.05 gives 105.
  c.harvest_threshold = a.has("--harvest") ? a.number("--harvest", 0.0)
                                           : balance * (1.0 + a.number("--harvest-pct", 0.05));
  c.platform = to_lower(a.text("--platform", "polymarket"));
  // The platform is lower-cased first, so "KALSHI" also gets 0.035; --fee-cost overrides both.
  c.effective_roundtrip_cost =
      a.has("--fee-cost") ? a.number("--fee-cost", 0.0) : (c.platform == "kalshi" ? 0.035 : 0.02);

  // --data-dir takes priority; the environment variable is trimmed and used only when it is not
  // blank.
  if (auto dir = a.text("--data-dir", ""); !dir.empty()) {
    options.data_dir = dir;
  } else if (auto variable = env("QUORVANE_DATA_DIR")) {
    if (std::string trimmed = trim(*variable); !trimmed.empty()) options.data_dir = trimmed;
  }

  // Settings taken straight from their options; the rest keep their defaults.
  for (const Setting& setting : settings_table()) apply_option(setting, a, c);
  // This overrides anything the table loop set; only apply_simulation_lock turns it on.
  c.force_paper = false;  // only the simulation lock sets it

  // Assigned after the table loop, so this set is the one that holds.
  c.sports_disabled = key_set(a.text("--disable-sports", ""));
  if (a.flag("--no-nba")) c.sports_disabled.insert("nba");
  if (a.flag("--no-nhl")) c.sports_disabled.insert("nhl");
  if (a.flag("--no-mlb")) c.sports_disabled.insert("mlb");
  // mls and nba are off unless enabled, so nba stays off unless --enable-nba is given and --no-nba
  // is not.
  if (!a.flag("--enable-mls")) c.sports_disabled.insert("mls");
  if (!a.flag("--enable-nba")) c.sports_disabled.insert("nba");

  options.dry_run = a.flag("--dry-run");
  options.start_paused = a.flag("--start-paused");

  ApiOptions& api = options.api;
  api.enabled = !a.flag("--no-api");
  // Host and port fall back to ApiOptions' own defaults when not given.
  api.host = a.text("--api-host", api.host);
  api.port = a.integer("--api-port", api.port);
  api.strict_port = a.flag("--api-strict-port");
  api.token = a.text("--api-token", "");
  // An empty --api-token falls back to the environment; if that is unset too, the token stays
  // empty.
  if (api.token.empty()) api.token = env("VELTRIX_API_TOKEN").value_or("");

  return {std::move(options), 0, "", ""};
}

ParseOutcome parse_command_line(int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0], the program name, is not passed to the parser.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseOutcome outcome = parse_arguments(args);
  if (!outcome.out.empty()) {
    // Output is written and flushed here; the outcome is still returned so the caller can act on
    // its exit code.
    std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
    std::fflush(stdout);
  }
  if (!outcome.err.empty()) {
    std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
    std::fflush(stderr);
  }
  return outcome;
}

std::string expand_user(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  // End of the user part: the first '/' after the '~', or the end of the path.
  const std::size_t slash = std::min(path.find('/', 1), path.size());
  std::string home;
  // A bare "~" uses HOME, then the password entry of the current user; "~name" uses that user's
  // entry, and an unknown user leaves the path unchanged.
  if (slash == 1) {
    if (const char* env_home = std::getenv("HOME")) {
      home = env_home;
    } else if (const passwd* entry = getpwuid(getuid())) {
      home = entry->pw_dir;
    } else {
      return path;
    }
  } else {
    const passwd* entry = getpwnam(path.substr(1, slash - 1).c_str());
    if (entry == nullptr) return path;
    home = entry->pw_dir;
  }
  while (!home.empty() && home.back() == '/') home.pop_back();
  const std::string out = home + path.substr(slash);
  // With HOME "/" a bare "~" trims to empty, so "/" is returned instead.
  return out.empty() ? "/" : out;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return normalise(path);
  std::error_code ec;
  // Relative paths are joined to the working directory and then normalised.
  const std::string cwd = std::filesystem::current_path(ec).string();
  return normalise(join_path(cwd, path));
}

void apply_data_directory(StartupOptions& options) {
  if (!options.data_dir) return;
  // "~" is expanded before the path is made absolute, because a path starting with "~" is not
  // absolute and would otherwise be joined to the working directory.
  const std::string dir = absolute_path(expand_user(*options.data_dir));
  options.data_dir = dir;

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing path that is not a directory is reported as not_a_directory.
  if (!ec && !std::filesystem::is_directory(dir, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  // A failure is only logged; the file paths below are still placed in the directory.
  if (ec) log_main().error("Couldn't create data dir {}: {}", dir, ec.message());

  Config& c = options.config;
  // join_path leaves absolute --db or --state paths as they are, so only relative ones move into
  // the data directory.
  c.signal_db_path = join_path(dir, c.signal_db_path);
  c.state_json_path = join_path(dir, c.state_json_path);
  log_main().info("Data directory: {}", dir);
}

void apply_simulation_lock(StartupOptions& options) {
  // Runs only for --dry-run; the variables are removed from this process's environment, so any
  // later lookup of them finds them unset.
  if (!options.dry_run) return;
  ::unsetenv("POLY_PRIVATE_KEY");
  ::unsetenv("POLY_FUNDER");
  // The platform was lower-cased during parsing, so this comparison matches any casing given on
  // the command line.
  if (options.config.platform == "kalshi") {
    ::unsetenv("KALSHI_API_KEY_ID");
    ::unsetenv("KALSHI_PRIVATE_KEY_PATH");
  }
  options.config.force_paper = true;
  log_main().warn("[start] --dry-run: SIMULATION LOCK on \xE2\x80\x94 credentials will be ignored");
}

}  // namespace quorvane
