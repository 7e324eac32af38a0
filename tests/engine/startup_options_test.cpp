/*
 * Checks the engine's command-line parsing, which imitates argparse: parse_arguments takes the
 * argument list and a variable-lookup function and returns a ParseOutcome holding either options
 * or an exit code with stdout and stderr text. The first group checks error messages, the accepted
 * value forms, help and usage layout. The next group checks derived settings: the sports-mode
 * interval, the harvest threshold, the fee cost per platform, league and category sets, and
 * fallbacks to environment variables. The last group runs the two start-up steps with side
 * effects, apply_data_directory and apply_simulation_lock, which touch the real filesystem and
 * process environment; ScopedEnv and temporary directories keep those changes from leaking between
 * tests.
 */
#include "engine/startup_options.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "tests/support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

ParseOutcome parse(const Args& args, const Env& env = {}) {
  // The map is captured by value and serves every lookup, so parsing never reads the real
  // environment; an unknown name yields nullopt.
  return parse_arguments(args, [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

StartupOptions parsed(const Args& args, const Env& env = {}) {
  ParseOutcome outcome = parse(args, env);
  // On failure the parser's stderr is printed, and a default StartupOptions is returned so the
  // test can carry on to its other checks.
  EXPECT_TRUE(outcome.options.has_value()) << outcome.err;
  return outcome.options.value_or(StartupOptions{});
}

// --- Option errors -------------------------------------------------------

TEST(StartupOptions, OptionErrorsPrintUsageAndExitTwo) {
  // Each pair is the arguments and the expected message after "error: ".
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--max-pos", "3.5"}, "argument --max-pos: invalid int value: '3.5'"},
      {{"--interval", "99999999999"}, "argument --interval: invalid int value: '99999999999'"},
      {{"--balance=abc"}, "argument --balance: invalid float value: 'abc'"},
      {{"--balance", "0x10"}, "argument --balance: invalid float value: '0x10'"},
      {{"--balance="}, "argument --balance: invalid float value: ''"},
      {{"--strategy", "foo"},
       "argument --strategy: invalid choice: 'foo' (choose from 'simple_favorites', "
       "'simple_underdogs', 'lognormal', 'market_favorites')"},
      {{"--platform", "KALSHI"},  // choices are checked before lower-casing
       "argument --platform: invalid choice: 'KALSHI' (choose from 'polymarket', 'kalshi')"},
      {{"--agnostic-side", "both"},
       "argument --agnostic-side: invalid choice: 'both' (choose from 'favorite', 'underdog')"},
      {{"--balance"}, "argument --balance: expected one argument"},
      {{"--balance", "--dry-run"}, "argument --balance: expected one argument"},
      {{"--balance", "-1e3"}, "argument --balance: expected one argument"},
      {{"--kalshi-host", "--"}, "argument --kalshi-host: expected one argument"},
      {{"--dry-run=yes"}, "argument --dry-run: ignored explicit argument 'yes'"},
      {{"--help=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"--nope"}, "unrecognized arguments: --nope"},
      {{"--bal", "3"}, "unrecognized arguments: --bal 3"},  // no abbreviations
      {{"extra"}, "unrecognized arguments: extra"},
      {{"-x", "--dry-run", "y"}, "unrecognized arguments: -x y"},
      {{"--dry-run", "--", "--sports-mode"}, "unrecognized arguments: -- --sports-mode"},
      // A bad value is reported at once; unknown arguments only at the end.
      {{"--nope", "--max-pos", "x"}, "argument --max-pos: invalid int value: 'x'"},
      {{"--max-pos", "x", "--help"}, "argument --max-pos: invalid int value: 'x'"},
      // Values of the right type that no engine can start with.
      {{"--api-port", "99999"},
       "argument --api-port: port 99999 is out of range (0 to 65535; 0: any free port)"},
      {{"--api-port=-1"},
       "argument --api-port: port -1 is out of range (0 to 65535; 0: any free port)"},
      {{"--balance", "-5"},
       "argument --balance: starting balance -5.0 is out of range (an amount above 0)"},
      {{"--balance=-1e3"},
       "argument --balance: starting balance -1000.0 is out of range (an amount above 0)"},
      {{"--balance", "0"},
       "argument --balance: starting balance 0.0 is out of range (an amount above 0)"},
      {{"--balance", "Infinity"},
       "argument --balance: starting balance inf is out of range (an amount above 0)"},
      {{"--balance", "nan"},
       "argument --balance: starting balance nan is out of range (an amount above 0)"},
  };
  // Every error gives no options, exit code 2, empty stdout, and stderr made of the usage text
  // followed by "quorvane-engine: error: " and the message.
  const std::string usage = usage_text();
  for (const auto& [args, message] : cases) {
    const ParseOutcome outcome = parse(args);
    EXPECT_FALSE(outcome.options.has_value()) << message;
    EXPECT_EQ(outcome.exit_code, 2) << message;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, usage + "quorvane-engine: error: " + message + "\n");
  }
}

TEST(StartupOptions, AcceptedValueForms) {
  // Values are trimmed and may use "_" between digits, a leading ".", or an exponent.
  EXPECT_EQ(parsed({"--balance=250"}).config.starting_balance, 250.0);
  EXPECT_EQ(parsed({"--balance", " 2.5 "}).config.starting_balance, 2.5);
  EXPECT_EQ(parsed({"--balance", "1e3"}).config.starting_balance, 1000.0);
  EXPECT_EQ(parsed({"--balance", "1_000.5"}).config.starting_balance, 1000.5);
  EXPECT_EQ(parsed({"--balance", ".5"}).config.starting_balance, 0.5);
  // "-5" is read as a value because it looks like a plain negative number, while "-1e3" after a
  // space is read as an option (see the error cases); with "=" any text is the value.
  EXPECT_EQ(parsed({"--harvest", "-5"}).config.harvest_threshold, -5.0);  // a number, not an option
  EXPECT_EQ(parsed({"--harvest=-1e3"}).config.harvest_threshold, -1000.0);
  // --harvest has no range check, so infinity passes here although --balance rejects it.
  EXPECT_TRUE(std::isinf(parsed({"--harvest", "Infinity"}).config.harvest_threshold));
  EXPECT_EQ(parsed({"--api-port", "65535"}).api.port, 65535);
  EXPECT_EQ(parsed({"--api-port", "0"}).api.port, 0);
  EXPECT_EQ(parsed({"--max-pos", "+7"}).config.max_positions, 7);
  EXPECT_EQ(parsed({"--max-pos", " 1_0 "}).config.max_positions, 10);
  // --max-pos has no lower bound at parse time.
  EXPECT_EQ(parsed({"--max-pos", "-3"}).config.max_positions, -3);
  EXPECT_EQ(parsed({"--kalshi-host", "-5"}).config.kalshi_host, "-5");
  // Only the first "=" splits name from value.
  EXPECT_EQ(parsed({"--api-token=a=b"}).api.token, "a=b");
  EXPECT_EQ(parsed({"--api-host", "-a b"}).api.host, "-a b");  // a blank makes it a value
  // A repeated option takes its last value, and a repeated flag is accepted.
  EXPECT_EQ(parsed({"--max-pos", "3", "--max-pos", "5"}).config.max_positions, 5);  // last wins
  EXPECT_TRUE(parsed({"--dry-run", "--dry-run"}).dry_run);
}

TEST(StartupOptions, HelpGoesToStandardOutputAndExitsZero) {
  // Help wins even after an unknown argument, because unknown arguments are reported only at the
  // end of parsing.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--nope", "-h"}}) {
    const ParseOutcome outcome = parse(args);
    EXPECT_FALSE(outcome.options.has_value());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, help_text());
  }
  const std::string help = help_text();
  // The help text starts with the full usage text.
  EXPECT_EQ(help.rfind(usage_text(), 0), 0u);
  EXPECT_NE(help.find("\nVeltrix v9 \xE2\x80\x94 Polymarket Auto-Trader (real edge sources)\n"),
            std::string::npos);
  EXPECT_NE(help.find("\noptions:\n  -h, --help            show this help message and exit\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  --balance BALANCE     "), std::string::npos);
  // A choice list too long for the option column leaves the option on its own line, with the
  // description on the next line.
  EXPECT_NE(help.find("\n  --platform {polymarket,kalshi}\n                        "),
            std::string::npos);
}

TEST(StartupOptions, UsageListsEveryOptionWrappedLikeArgparse) {
  const std::string usage = usage_text();
  EXPECT_EQ(usage.rfind("usage: quorvane-engine [-h] [--balance BALANCE] [--interval INTERVAL]", 0),
            0u);
  EXPECT_NE(usage.find("[--platform {polymarket,kalshi}]"), std::string::npos);
  EXPECT_NE(usage.find("[--dry-run]"), std::string::npos);
  EXPECT_NE(usage.find("[--harvest-pct HARVEST_PCT]"), std::string::npos);
  // Counts every bracketed long option in the usage text.
  std::size_t options = 0;
  for (std::size_t at = usage.find("[--"); at != std::string::npos;
       at = usage.find("[--", at + 1)) {
    ++options;
  }
  EXPECT_EQ(options, 66u);

  // Because the usage text ends in a newline, each find below hits one and the loop stops exactly
  // at the end of the text.
  std::size_t line_start = 0, lines = 0;
  while (line_start < usage.size()) {
    const std::size_t end = usage.find('\n', line_start);
    const std::string line = usage.substr(line_start, end - line_start);
    // Only a part too long for any line may pass the width, alone on its line.
    if (line.size() > 78u) {
      EXPECT_EQ(line.find("] ["), std::string::npos) << line;
    }
    if (lines++ > 0) {
      // Continuation lines are indented by 23 spaces, the length of "usage: quorvane-engine ", so
      // each bracket starts under the first option.
      EXPECT_EQ(line.rfind(std::string(23, ' ') + "[", 0), 0u) << line;
    }
    line_start = end + 1;
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(usage.back(), '\n');
}

// --- Derived settings ----------------------------------------------------

TEST(StartupOptions, DefaultsWithoutArguments) {
  const StartupOptions o = parsed({});
  const Config defaults;
  EXPECT_EQ(o.config.scan_interval_seconds, 60);
  EXPECT_EQ(o.config.starting_balance, 100.0);
  // The harvest target follows the starting balance; the threshold is 100 × 1.05 = 105.
  EXPECT_EQ(o.config.harvest_target, 100.0);
  EXPECT_EQ(o.config.harvest_threshold, 105.0);
  EXPECT_EQ(o.config.platform, "polymarket");
  // 0.02 is the Polymarket round-trip cost; the Kalshi default is 0.035.
  EXPECT_EQ(o.config.effective_roundtrip_cost, 0.02);
  // mls and nba are disabled unless enabled explicitly.
  EXPECT_EQ(o.config.sports_disabled, (KeySet{"mls", "nba"}));
  EXPECT_EQ(o.config.kalshi_host, defaults.kalshi_host);
  EXPECT_EQ(o.config.signal_db_path, "veltrix_signals.db");
  EXPECT_EQ(o.config.state_json_path, "veltrix_state.json");
  EXPECT_EQ(o.config.position_pct_min, 0.1);
  EXPECT_EQ(o.config.position_pct_max, 0.15);
  EXPECT_TRUE(o.config.harvest_enabled);
  EXPECT_TRUE(o.config.skip_tie_markets);
  EXPECT_FALSE(o.config.force_paper);
  EXPECT_FALSE(o.config.sports_enabled);
  EXPECT_FALSE(o.dry_run);
  EXPECT_FALSE(o.start_paused);
  EXPECT_FALSE(o.data_dir.has_value());
  EXPECT_TRUE(o.api.enabled);
  EXPECT_EQ(o.api.host, "0.0.0.0");
  EXPECT_EQ(o.api.port, 8787);
  EXPECT_FALSE(o.api.strict_port);
  EXPECT_EQ(o.api.token, "");
}

TEST(StartupOptions, ScanIntervalSportsModeRule) {
  // Sports mode sets 5 seconds only when --interval is absent, whatever the order of arguments.
  const std::vector<std::pair<Args, int>> cases = {
      {{}, 60},
      {{"--sports-mode"}, 5},
      {{"--sports-mode", "--interval", "30"}, 30},
      {{"--sports-mode", "--interval=30"}, 30},
      {{"--interval", "60", "--sports-mode"}, 60},  // given, so not 5
      {{"--interval", "30"}, 30},
  };
  for (const auto& [args, interval] : cases) {
    EXPECT_EQ(parsed(args).config.scan_interval_seconds, interval)
        << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(parsed({"--sports-mode"}).config.sports_enabled);
}

TEST(StartupOptions, HarvestThresholdPlatformAndCost) {
  StartupOptions o = parsed({"--balance", "200"});
  // Threshold = balance × (1 + harvest pct): 200 × 1.05 = 210, and 200 × 1.1 with --harvest-pct
  // 0.1.
  EXPECT_EQ(o.config.harvest_threshold, 210.0);
  EXPECT_EQ(o.config.harvest_target, 200.0);
  EXPECT_EQ(o.config.starting_balance, 200.0);
  EXPECT_EQ(parsed({"--balance", "200", "--harvest-pct", "0.1"}).config.harvest_threshold,
            200 * (1.0 + 0.1));
  // An explicit --harvest value replaces the derived threshold.
  EXPECT_EQ(parsed({"--balance", "200", "--harvest", "150"}).config.harvest_threshold, 150.0);

  o = parsed({"--platform", "kalshi"});
  EXPECT_EQ(o.config.platform, "kalshi");
  EXPECT_EQ(o.config.effective_roundtrip_cost, 0.035);
  // An explicit fee cost overrides the platform default, even when it is 0.
  EXPECT_EQ(parsed({"--platform", "kalshi", "--fee-cost", "0"}).config.effective_roundtrip_cost,
            0.0);
  EXPECT_EQ(parsed({"--fee-cost", "0.05"}).config.effective_roundtrip_cost, 0.05);
  EXPECT_EQ(parsed({"--platform", "polymarket"}).config.effective_roundtrip_cost, 0.02);
}

TEST(StartupOptions, LeagueAndCategoryLists) {
  // Each row pairs arguments with the expected set of disabled leagues.
  const std::vector<std::pair<Args, KeySet>> leagues = {
      {{}, {"mls", "nba"}},
      {{"--enable-mls", "--enable-nba"}, {}},
      {{"--disable-sports", " NFL,,epl"}, {"nfl", "epl", "mls", "nba"}},
      {{"--enable-nba", "--no-nba", "--enable-mls"}, {"nba"}},
      {{"--no-nhl", "--no-mlb", "--enable-mls", "--enable-nba"}, {"nhl", "mlb"}},
      {{"--disable-sports", ",", "--enable-mls"}, {"nba"}},
  };
  for (const auto& [args, keys] : leagues) {
    EXPECT_EQ(parsed(args).config.sports_disabled, keys) << ::testing::PrintToString(args);
  }
  // Category lists follow the same rules: trimmed, lower-cased, with empty entries dropped.
  const StartupOptions o = parsed({"--agnostic-categories", "Soccer, tennis,",
                                   "--agnostic-exclude-categories", " ESPORTS ,Golf"});
  EXPECT_EQ(o.config.agnostic_categories, (KeySet{"soccer", "tennis"}));
  EXPECT_EQ(o.config.agnostic_exclude_categories, (KeySet{"esports", "golf"}));
  EXPECT_TRUE(parsed({}).config.agnostic_categories.empty());
}

TEST(StartupOptions, EveryOptionReachesItsField) {
  const StartupOptions o = parsed({
      "--balance",
      "50",
      "--interval",
      "17",
      "--disable-harvest",
      "--harvest-interval",
      "2.5",
      "--tp",
      "0.06",
      "--sl",
      "0.07",
      "--sl-blacklist-seconds",
      "99",
      "--max-pos",
      "4",
      "--max-deployed",
      "30",
      "--min-entry-price",
      "0.2",
      "--max-entry-price",
      "0.8",
      "--max-fair-price",
      "0.75",
      "--max-entries-per-market",
      "2",
      "--min-edge",
      "0.02",
      "--db",
      "a.db",
      "--state",
      "b.json",
      "--dry-run",
      "--supervisor-pid",
      "4242",
      "--platform",
      "kalshi",
      "--kalshi-host",
      "http://127.0.0.1:1/trade-api/v2",
      "--debug-scanner",
      "--sports-mode",
      "--sports-edge",
      "0.04",
      "--start-paused",
      "--strategy",
      "market_favorites",
      "--agnostic-min-entry",
      "0.8",
      "--agnostic-max-entry",
      "0.95",
      "--agnostic-max-hours",
      "6",
      "--agnostic-min-upmove",
      "0.03",
      "--agnostic-side",
      "underdog",
      "--agnostic-live-only",
      "--agnostic-min-progress",
      "0.4",
      "--agnostic-hold-floor",
      "0.82",
      "--agnostic-hold-minutes",
      "3",
      "--liquidity-gate",
      "--liquidity-min-depth-ratio",
      "1.5",
      "--simple-min-entry",
      "0.86",
      "--simple-max-entry",
      "0.96",
      "--simple-min-elapsed",
      "0.6",
      "--underdog-min-entry",
      "0.1",
      "--underdog-max-entry",
      "0.25",
      "--underdog-min-elapsed",
      "0.7",
      "--simple-target-profit",
      "2",
      "--position-pct-max",
      "0.3",
      "--position-pct-min",
      "0.05",
      "--allow-tie-markets",
      "--max-hours-to-close",
      "8",
      "--live-window-hours",
      "4",
      "--series-window-hours",
      "10",
      "--no-api",
      "--api-host",
      "127.0.0.1",
      "--api-port",
      "0",
      "--api-strict-port",
      "--api-token",
      "tok",
  });
  const Config& c = o.config;
  EXPECT_EQ(c.starting_balance, 50.0);
  // The harvest target follows --balance.
  EXPECT_EQ(c.harvest_target, 50.0);
  EXPECT_EQ(c.scan_interval_seconds, 17);
  EXPECT_FALSE(c.harvest_enabled);
  EXPECT_EQ(c.harvest_interval, 2.5);
  EXPECT_EQ(c.tp_pct, 0.06);
  EXPECT_EQ(c.sl_pct, 0.07);
  EXPECT_EQ(c.sl_blacklist_seconds, 99);
  EXPECT_EQ(c.max_positions, 4);
  EXPECT_EQ(c.max_deployed, 30.0);
  EXPECT_EQ(c.min_entry_price, 0.2);
  EXPECT_EQ(c.max_entry_price, 0.8);
  EXPECT_EQ(c.max_fair_price, 0.75);
  EXPECT_EQ(c.max_entries_per_market, 2);
  EXPECT_EQ(c.min_edge_after_fees, 0.02);
  EXPECT_EQ(c.signal_db_path, "a.db");
  EXPECT_EQ(c.state_json_path, "b.json");
  EXPECT_TRUE(o.dry_run);
  EXPECT_FALSE(c.force_paper);  // set by the lock, not by parsing
  EXPECT_EQ(c.supervisor_pid, 4242);
  EXPECT_EQ(c.platform, "kalshi");
  EXPECT_EQ(c.kalshi_host, "http://127.0.0.1:1/trade-api/v2");
  EXPECT_TRUE(c.debug_scanner);
  EXPECT_TRUE(c.sports_enabled);
  EXPECT_EQ(c.sports_min_edge, 0.04);
  EXPECT_TRUE(o.start_paused);
  EXPECT_EQ(c.strategy, "market_favorites");
  EXPECT_EQ(c.agnostic_min_entry_price, 0.8);
  EXPECT_EQ(c.agnostic_max_entry_price, 0.95);
  EXPECT_EQ(c.agnostic_max_hours_to_close, 6.0);
  EXPECT_EQ(c.agnostic_min_up_move, 0.03);
  EXPECT_EQ(c.agnostic_side, "underdog");
  EXPECT_TRUE(c.agnostic_live_only);
  EXPECT_EQ(c.agnostic_min_event_progress, 0.4);
  EXPECT_EQ(c.agnostic_hold_floor, 0.82);
  EXPECT_EQ(c.agnostic_hold_minutes, 3.0);
  EXPECT_TRUE(c.liquidity_gate_enabled);
  EXPECT_EQ(c.liquidity_min_depth_ratio, 1.5);
  EXPECT_EQ(c.simple_min_entry_price, 0.86);
  EXPECT_EQ(c.simple_max_entry_price, 0.96);
  EXPECT_EQ(c.simple_min_time_elapsed, 0.6);
  EXPECT_EQ(c.underdog_min_entry_price, 0.1);
  EXPECT_EQ(c.underdog_max_entry_price, 0.25);
  EXPECT_EQ(c.underdog_min_time_elapsed, 0.7);
  EXPECT_EQ(c.simple_target_profit, 2.0);
  EXPECT_EQ(c.position_pct_max, 0.3);
  EXPECT_EQ(c.position_pct_min, 0.05);
  EXPECT_FALSE(c.skip_tie_markets);
  EXPECT_EQ(c.max_hours_to_close, 8.0);
  EXPECT_EQ(c.live_match_window_hours, 4.0);
  EXPECT_EQ(c.series_window_hours, 10.0);
  EXPECT_FALSE(o.api.enabled);
  EXPECT_EQ(o.api.host, "127.0.0.1");
  EXPECT_EQ(o.api.port, 0);
  EXPECT_TRUE(o.api.strict_port);
  EXPECT_EQ(o.api.token, "tok");
}

TEST(StartupOptions, ApiTokenFallsBackToTheVariableUnchanged) {
  // The variable is used only when --api-token is absent or empty, and its value is kept
  // untrimmed.
  const Env env = {{"VELTRIX_API_TOKEN", " env-token "}};
  EXPECT_EQ(parsed({}, env).api.token, " env-token ");
  EXPECT_EQ(parsed({"--api-token", ""}, env).api.token, " env-token ");
  EXPECT_EQ(parsed({"--api-token", "cli"}, env).api.token, "cli");
  EXPECT_EQ(parsed({}).api.token, "");
}

TEST(StartupOptions, DataDirectoryChoice) {
  // A non-empty --data-dir is used as given, untrimmed; an empty one falls back to
  // QUORVANE_DATA_DIR trimmed of spaces and tabs, and a blank variable means no data directory.
  EXPECT_EQ(parsed({"--data-dir", " /a "}, {{"QUORVANE_DATA_DIR", "/b"}}).data_dir, " /a ");
  EXPECT_EQ(parsed({"--data-dir", ""}, {{"QUORVANE_DATA_DIR", "  /b/c \t"}}).data_dir, "/b/c");
  EXPECT_EQ(parsed({}, {{"QUORVANE_DATA_DIR", "   "}}).data_dir, std::nullopt);
  EXPECT_EQ(parsed({}).data_dir, std::nullopt);
}

// --- Data directory and simulation lock (side effects) --------------------

class ScopedEnv {
 public:
  // The old value is copied before the variable changes; a null value unsets the variable, and the
  // destructor restores or unsets it, so tests that change HOME or credentials leave the process
  // as they found it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string captured_log(const std::function<void()>& work) {
  // Logging is set up before capture starts, so everything the step writes to stderr lands in the
  // returned text.
  init_logging();
  ::testing::internal::CaptureStderr();
  work();
  return ::testing::internal::GetCapturedStderr();
}

TEST(DataDirectory, ExpandsHomeCreatesFolderAndJoinsRelativePaths) {
  testing::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  // "~" expands through HOME, "./" and the trailing slash are normalized, and the nested folder is
  // created; the relative db name is joined to the folder while the absolute state path is kept.
  StartupOptions o =
      parsed({"--data-dir", "~/q/./data/", "--db", "sig.db", "--state", "/abs/state.json"});
  const std::string log = captured_log([&] { apply_data_directory(o); });

  const std::string dir = (tmp.path() / "q" / "data").string();
  EXPECT_EQ(o.data_dir, dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(o.config.signal_db_path, dir + "/sig.db");
  EXPECT_EQ(o.config.state_json_path, "/abs/state.json");
  // The log line is expected to start with an HH:MM:SS time and the INFO level.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d \\[INFO\\] Data directory: " + dir + "\n")))
      << log;
  // Success logs no "Couldn't" error.
  EXPECT_EQ(log.find("Couldn't"), std::string::npos);

  // An existing folder is fine; default names are joined too.
  StartupOptions again = parsed({"--data-dir", dir});
  captured_log([&] { apply_data_directory(again); });
  EXPECT_EQ(again.config.signal_db_path, dir + "/veltrix_signals.db");
  EXPECT_EQ(again.config.state_json_path, dir + "/veltrix_state.json");
}

TEST(DataDirectory, CreationFailureIsLoggedAndStartUpGoesOn) {
  testing::TempDir tmp;
  // A regular file where a folder is needed makes creating "file/sub" fail.
  testing::write_file(tmp / "file", "x");
  StartupOptions o = parsed({"--data-dir", (tmp / "file" / "sub").string()});
  const std::string log = captured_log([&] { apply_data_directory(o); });
  const std::string dir = (tmp / "file" / "sub").string();
  // The error names the path followed by ": " and a reason; the Data directory line is still
  // logged and the paths are still joined, so start-up goes on.
  EXPECT_NE(log.find("[ERROR] Couldn't create data dir " + dir + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Data directory: " + dir), std::string::npos) << log;
  EXPECT_EQ(o.config.signal_db_path, dir + "/veltrix_signals.db");

  // A path that exists as a file is no folder either.
  StartupOptions on_file = parsed({"--data-dir", (tmp / "file").string()});
  EXPECT_NE(captured_log([&] { apply_data_directory(on_file); }).find("Couldn't create data dir"),
            std::string::npos);
}

TEST(DataDirectory, WithoutOneNothingChanges) {
  // Without a data directory the step logs nothing and leaves both paths as parsed.
  StartupOptions o = parsed({"--db", "x.db"});
  const std::string log = captured_log([&] { apply_data_directory(o); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(o.config.signal_db_path, "x.db");
  EXPECT_EQ(o.config.state_json_path, "veltrix_state.json");
}

TEST(DataDirectory, PathHelpers) {
  testing::TempDir tmp;
  {
    // A trailing slash on HOME is dropped when expanding.
    ScopedEnv home("HOME", "/home/someone/");
    EXPECT_EQ(expand_user("~"), "/home/someone");
    EXPECT_EQ(expand_user("~/a/b"), "/home/someone/a/b");
    // Only a leading "~" is expanded; an unknown user name leaves the path unchanged.
    EXPECT_EQ(expand_user("a/~"), "a/~");
    EXPECT_EQ(expand_user("~no_such_user_qv/x"), "~no_such_user_qv/x");
    // Checked only where the system has a root account, using its home directory from the password
    // database.
    if (const passwd* root = getpwnam("root")) {
      EXPECT_EQ(expand_user("~root/x"), std::string(root->pw_dir) + "/x");
    }
  }
  {
    ScopedEnv home("HOME", "/");
    // A HOME of "/" stays "/" instead of being trimmed to empty.
    EXPECT_EQ(expand_user("~"), "/");
  }
  // absolute_path collapses "//", "." and "..", drops a trailing slash, stops at "/", and joins
  // relative paths to the current directory.
  EXPECT_EQ(absolute_path("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(absolute_path("/.."), "/");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(absolute_path("x/./y/../z"), cwd + "/x/z");
  EXPECT_EQ(absolute_path("."), cwd);
}

TEST(SimulationLock, RemovesCredentialVariablesAndSetsForcePaper) {
  const char* names[] = {"POLY_PRIVATE_KEY", "POLY_FUNDER", "KALSHI_API_KEY_ID",
                         "KALSHI_PRIVATE_KEY_PATH"};
  auto set_all = [&] {
    for (const char* name : names) ::setenv(name, "secret", 1);
  };
  auto present = [&](const char* name) { return std::getenv(name) != nullptr; };
  // All four variables start unset here and get their earlier values back when the test ends.
  ScopedEnv keep[] = {
      {names[0], nullptr}, {names[1], nullptr}, {names[2], nullptr}, {names[3], nullptr}};

  set_all();
  // A dry run on Polymarket sets force_paper and removes only the two POLY_ variables.
  StartupOptions poly = parsed({"--dry-run"});
  const std::string log = captured_log([&] { apply_simulation_lock(poly); });
  EXPECT_TRUE(poly.config.force_paper);
  EXPECT_FALSE(present("POLY_PRIVATE_KEY"));
  EXPECT_FALSE(present("POLY_FUNDER"));
  EXPECT_TRUE(present("KALSHI_API_KEY_ID"));
  EXPECT_TRUE(present("KALSHI_PRIVATE_KEY_PATH"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d \\[WARNING\\] \\[start\\] --dry-run: SIMULATION "
                      "LOCK on \xE2\x80\x94 credentials will be ignored\n")))
      << log;
  // The warning never echoes the credential values.
  EXPECT_EQ(log.find("secret"), std::string::npos);

  set_all();
  // A dry run on Kalshi removes all four variables, the POLY_ ones included.
  StartupOptions kalshi = parsed({"--dry-run", "--platform", "kalshi"});
  captured_log([&] { apply_simulation_lock(kalshi); });
  EXPECT_TRUE(kalshi.config.force_paper);
  for (const char* name : names) EXPECT_FALSE(present(name)) << name;

  set_all();
  StartupOptions live = parsed({"--platform", "kalshi"});
  // Without --dry-run the lock does nothing: no log, no force_paper, and every credential stays.
  EXPECT_EQ(captured_log([&] { apply_simulation_lock(live); }), "");
  EXPECT_FALSE(live.config.force_paper);
  for (const char* name : names) EXPECT_TRUE(present(name)) << name;
}

}  // namespace
}  // namespace quorvane
