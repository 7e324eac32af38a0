// The built engine on the Polymarket platform, against the fake market-list
// service and the fake ESPN: start-up warnings for each wallet setting, the
// scan and arbitrage lines of every tick, the refusal to go live, and a paper
// trade's life (buy on a late game, take-profit, a release once its market
// leaves the list, a malformed row that does not stop the tick).
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_espn.h"
#include "tests/fakes/fake_gamma.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kNbaPath = "basketball/nba/scoreboard";
const std::string kRule(60, '=');
// Throw-away wallet values: they must never show up in the engine's output.
const std::string kWalletKey = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
const std::string kFunder = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

std::string iso_utc_in(std::chrono::seconds ahead) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

struct Team {
  const char* location;
  const char* name;
  const char* abbreviation;
};

const Team kOkc{"Oklahoma City", "Thunder", "OKC"};
const Team kHou{"Houston", "Rockets", "HOU"};
const Team kBos{"Boston", "Celtics", "BOS"};
const Team kLal{"Los Angeles", "Lakers", "LAL"};

// A live NBA game in the 4th quarter with 6:00 left, built from the real
// fixture's in-progress event so the layout stays ESPN's own.
json late_game(const Team& away, int away_score, const Team& home, int home_score) {
  static const json event_template = [] {
    const json doc = json::parse(read_fixture("espn/nba_events_2022.json"));
    for (const json& e : doc.at("events"))
      if (e.at("competitions").at(0).at("status").at("type").at("state") == "in") return e;
    throw std::runtime_error("the NBA fixture has no game in progress");
  }();
  json event = event_template;
  const std::string away_name = std::string(away.location) + " " + away.name;
  const std::string home_name = std::string(home.location) + " " + home.name;
  event["name"] = away_name + " at " + home_name;
  event["shortName"] = std::string(away.abbreviation) + " @ " + home.abbreviation;
  json& competition = event["competitions"][0];
  for (json& c : competition["competitors"]) {
    const bool is_home = c.at("homeAway") == "home";
    const Team& t = is_home ? home : away;
    json& team = c["team"];
    team["location"] = t.location;
    team["name"] = t.name;
    team["abbreviation"] = t.abbreviation;
    team["displayName"] = is_home ? home_name : away_name;
    team["shortDisplayName"] = t.name;
    c["score"] = std::to_string(is_home ? home_score : away_score);
  }
  json status = competition.at("status");
  status["period"] = 4;
  status["displayClock"] = "6:00";
  status["type"]["detail"] = "6:00 - 4th Quarter";
  status["type"]["shortDetail"] = "6:00 - 4th";
  competition["status"] = status;
  event["status"] = status;
  return event;
}

std::string scoreboard(const std::vector<json>& events) { return json{{"events", events}}.dump(); }

// The message part of each log line ("HH:MM:SS [LEVEL] message").
std::vector<std::string> messages(const std::string& log, const std::string& level = "") {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const std::size_t open = line.find(" [");
    const std::size_t close = line.find("] ", open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) continue;
    if (!level.empty() && line.substr(open + 2, close - open - 2) != level) continue;
    out.push_back(line.substr(close + 2));
  }
  return out;
}

// Whether `run` appears as consecutive entries of `lines`.
bool has_run(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::vector<std::string> kPaperBanner = {
    kRule, "PAPER TRADING MODE — no wallet credentials found",
    "Set POLY_PRIVATE_KEY and POLY_FUNDER to trade live", kRule};

class PolymarketBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only what a test passes reaches the engine.
    ::unsetenv("POLY_PRIVATE_KEY");
    ::unsetenv("POLY_FUNDER");
    fs::create_directories(home());
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path data() const { return dir_.path(); }
  std::string db() const { return (dir_ / mode_files(true).db).string(); }

  // On Polymarket, a scan a second, with the simulation's files in either
  // mode; `command` says the rest.
  void start_engine(EngineCommand command, const std::map<std::string, std::string>& wallet = {}) {
    command.platform = "polymarket";
    command.data_dir = data();
    command.db = mode_files(true).db;
    command.state = mode_files(true).state;
    command.interval = 1;
    auto env = offline_env(home(), espn_.base_url());
    env["QUORVANE_GAMMA_HOST"] = gamma_.base_url();
    env["VELTRIX_API_TOKEN"] = "";
    for (const auto& [name, value] : wallet) env[name] = value;
    engine_ = std::make_unique<EngineProcess>(command.args(), env);
  }

  json state() const {
    std::ifstream in(dir_ / mode_files(true).state);
    json doc = json::parse(in, nullptr, false);
    return doc.is_discarded() ? json::object() : doc;
  }

  int scans_logged() const { return count_of(engine_->err(), "] Fetched "); }

  bool wait_scans(int more) {
    const int seen = scans_logged();
    return eventually([&] { return scans_logged() >= seen + more; });
  }

  // The port and the token the control interface published.
  std::optional<std::pair<int, std::string>> control_address() {
    std::optional<std::pair<int, std::string>> found;
    eventually([&] {
      const fs::path runtime = data() / "runtime_paper.json";
      if (!fs::exists(runtime)) return false;
      const json info = json::parse(read_file(runtime), nullptr, false);
      if (!info.is_object() || !info.contains("port")) return false;
      found = {info["port"].get<int>(), read_file(home() / ".quorvane" / "api_token")};
      return true;
    });
    return found;
  }

  FakeGamma gamma_;
  FakeEspn espn_;
  TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

// By hand on paper: the platform line, the paper banner, a scan line every
// tick with the list query, the arbitrage line for a mispriced event, and a
// prompt stop on SIGTERM.
TEST_F(PolymarketBlackBox, ScansEveryTickLogsMispricedGroupsAndStopsOnTerm) {
  json rows = json::array();
  const double prices[] = {0.20, 0.20, 0.25, 0.25};
  for (int i = 0; i < 4; ++i) {
    rows.push_back(gamma_market_row("0xc0ffee0" + std::to_string(i), prices[i], "best-picture-2027",
                                    "Will film " + std::to_string(i) + " win?"));
  }
  rows.push_back(gamma_market_row("0xfeed", 0.5, "", "Will it rain in Paris on March 20?"));
  gamma_.set_markets(rows);
  start_engine({.sports_mode = false});

  ASSERT_TRUE(engine_->wait_for_log("Fetched 5 tradeable markets (5 raw)", 30s));
  ASSERT_TRUE(wait_scans(2));
  const std::vector<std::string> lines = messages(engine_->err());
  EXPECT_TRUE(has_run(lines, {"Platform: POLYMARKET"}));
  EXPECT_TRUE(has_run(messages(engine_->err(), "WARNING"), kPaperBanner));
  EXPECT_GE(count_of(engine_->err(), "[INFO] [arb] 4 arb legs across 2 event groups"), 2);
  EXPECT_EQ(engine_->err().find("not installed"), std::string::npos);

  const auto requests = gamma_.requests();
  ASSERT_GE(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, "/markets");
    EXPECT_EQ(r.raw_query, "closed=false&active=true&limit=80&order=volume24hr&ascending=false");
  }

  engine_->signal(SIGTERM);
  const std::optional<int> status = engine_->wait(10s);
  ASSERT_TRUE(status.has_value()) << "the engine did not stop on SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_NE(engine_->err().find("FINAL REPORT"), std::string::npos);
}

// Live trading needs an order client, which this build lacks: a missing or
// partial wallet gives the paper banner, a full one says that no order client
// is installed; either way the engine trades on paper and refuses to go live.
struct WalletCase {
  const char* name;
  std::map<std::string, std::string> wallet;
  std::vector<std::string> warnings;
};

void PrintTo(const WalletCase& c, std::ostream* out) { *out << c.name; }

class PolymarketWallet : public PolymarketBlackBox,
                         public ::testing::WithParamInterface<WalletCase> {};

TEST_P(PolymarketWallet, StaysOnPaperAndRefusesToGoLive) {
  const WalletCase& c = GetParam();
  gamma_.set_markets(json::array({gamma_market_row("0xfeed", 0.5)}));
  start_engine({.simulation = false, .sports_mode = false, .api_port = 0, .api_host = "127.0.0.1"},
               c.wallet);
  const auto address = control_address();
  ASSERT_TRUE(address) << "the control interface did not publish its port";
  ASSERT_TRUE(engine_->wait_for_log("Fetched 1 tradeable markets (1 raw)", 30s));

  EXPECT_TRUE(has_run(messages(engine_->err(), "WARNING"), c.warnings));
  httplib::Client client("127.0.0.1", address->first);
  client.set_read_timeout(10);
  const httplib::Headers auth{{"Authorization", "Bearer " + address->second}};
  auto status = client.Get("/status", auth);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(json::parse(status->body).value("dry_run", false), true) << status->body;

  auto off = client.Post("/dry-run/off", auth, "", "application/json");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 400) << off->body;
  EXPECT_NE(off->body.find("Cannot enable LIVE mode"), std::string::npos) << off->body;

  engine_->signal(SIGTERM);
  ASSERT_TRUE(engine_->wait(10s).has_value());
  const std::string output = engine_->err() + engine_->out();
  EXPECT_EQ(output.find(kWalletKey.substr(2, 12)), std::string::npos);
  EXPECT_EQ(output.find(kFunder.substr(2, 12)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolymarketWallet,
    ::testing::Values(
        WalletCase{"NoVariables", {}, kPaperBanner},
        WalletCase{"KeyWithoutFunder", {{"POLY_PRIVATE_KEY", kWalletKey}}, kPaperBanner},
        WalletCase{"BothSet",
                   {{"POLY_PRIVATE_KEY", kWalletKey}, {"POLY_FUNDER", kFunder}},
                   {"Polymarket order client is not installed in this build — trading in PAPER "
                    "mode",
                    "There is no Polymarket order client to install: to trade live, run with "
                    "--platform kalshi"}}),
    [](const ::testing::TestParamInfo<WalletCase>& info) { return std::string(info.param.name); });

// A paper trade's life on the sports model: simple_favorites buys the leader
// of a late game, takes profit when the price rises, and a position whose
// market leaves the list is released once it has been unseen for
// stale_scan_seconds (3 here, below PATCH's least of 60, from the saved
// settings of a --start-paused start). A malformed row in the same list is
// skipped with a warning while that tick's exits still run.
TEST_F(PolymarketBlackBox, BuysTakesProfitAndReleasesAMarketThatLeftTheList) {
  write_file(data() / "veltrix_paper_config.json", R"({"stale_scan_seconds": 3})");
  espn_.set_reply(kNbaPath, 200,
                  scoreboard({late_game(kHou, 80, kOkc, 95), late_game(kLal, 82, kBos, 97)}));

  const std::string okc_question = "Will the Oklahoma City Thunder beat the Houston Rockets?";
  const std::string bos_question = "Will the Boston Celtics beat the Los Angeles Lakers?";
  const std::string okc_id = "0x5f3a1c7e9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a";
  const std::string bos_id = "0x8e2b4d6f0a1c3e5b7d9f2a4c6e8b0d1f3a5c7e9b2d4f6a8c0e1b3d5f7a9c2e4b";
  auto market = [&](const std::string& id, double yes, const std::string& question) {
    json row = gamma_market_row(id, yes, "nba-" + id.substr(2, 8), question);
    row["endDate"] = iso_utc_in(std::chrono::hours(3));
    return row;
  };
  const json filler = market("0xfeed", 0.5, "Will it rain in Paris on March 20?");
  gamma_.set_markets(json::array(
      {market(okc_id, 0.90, okc_question), market(bos_id, 0.90, bos_question), filler}));

  start_engine({.start_paused = true, .extra = {"--enable-nba"}});
  ASSERT_TRUE(engine_->wait_for_log("[START] unattended restart", 30s));

  // Both leaders are bought on paper.
  ASSERT_TRUE(engine_->wait_for_log(
      "[PAPER] BUY YES Will the Oklahoma City Thunder beat the  @ 90.0% | $10.00 | "
      "edge:+9.00% | src:sports_simple",
      30s));
  ASSERT_TRUE(
      engine_->wait_for_log("[PAPER] BUY YES Will the Boston Celtics beat the Los Ang @ "
                            "90.0% | $10.00 | edge:+9.00% | src:sports_simple"));
  ASSERT_TRUE(
      eventually([&] { return state().value("open_positions", json::array()).size() == 2; }));

  // No further signals: wait for a fresh read of an empty scoreboard.
  const int reads = espn_.request_count(kNbaPath);
  espn_.set_reply(kNbaPath, 200, scoreboard({}));
  ASSERT_TRUE(eventually([&] { return espn_.request_count(kNbaPath) > reads; }, 30s));
  ASSERT_TRUE(wait_scans(1));

  // The Thunder market rises to 0.96, the Celtics market leaves the list, and
  // a row with a volume that is not a number comes first.
  json bad = market("0xbad", 0.5, "Will this row break the scan?");
  bad["volume24hr"] = "n/a";
  gamma_.set_markets(json::array({bad, market(okc_id, 0.96, okc_question), filler}));

  ASSERT_TRUE(engine_->wait_for_log(
      "  ✅ TP: Will the Oklahoma City Thunder beat | P&L: $+0.56 (+5.7%) src:sports_simple", 30s));
  {
    // The warning and the take-profit come from one tick: no scan between them.
    const std::string log = engine_->err();
    const auto warned = log.find("[WARNING] Skipped market 0xbad: volume24hr is not a number");
    ASSERT_NE(warned, std::string::npos) << "no warning for the malformed row";
    const auto sold = log.find("[PAPER] SELL YES Will the Oklahoma City Thunder beat the  @ 96.0%");
    ASSERT_NE(sold, std::string::npos);
    const auto tp = log.find(
        "  ✅ TP: Will the Oklahoma City Thunder beat | P&L: $+0.56 (+5.7%) src:sports_simple");
    EXPECT_LT(warned, sold);
    EXPECT_LT(sold, tp);
    EXPECT_EQ(count_of(log.substr(warned, sold - warned), "] Fetched "), 1)
        << "only the scan line of the warning's own tick";
  }

  ASSERT_TRUE(
      engine_->wait_for_log("  ♻ RELEASE: Will the Boston Celtics beat the Lo | slot freed", 30s));
  EXPECT_TRUE(engine_->wait_for_log("reason RELEASE)"));
  EXPECT_EQ(count_of(engine_->err(), "Skipped market 0xbad"), 1) << "warned once per market";
  ASSERT_TRUE(eventually([&] { return state().value("open_positions", json::array()).empty(); }));

  const auto closed =
      db_rows(db(),
              "SELECT s.market_id, f.close_reason FROM fills f JOIN signals s ON "
              "s.id = f.signal_id WHERE f.closed_ts IS NOT NULL ORDER BY f.closed_ts");
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], (Row{okc_id, "TP"}));
  EXPECT_EQ(closed[1], (Row{bos_id, "RELEASE"}));
  const std::string csv = read_file(data() / "veltrix_trades.csv");
  EXPECT_NE(csv.find(",paper,polymarket," + okc_id + "," + okc_question + ",YES,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",TP"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",paper,polymarket," + bos_id + "," + bos_question + ",YES,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",RELEASE"), std::string::npos) << csv;
}

}  // namespace
}  // namespace quorvane::testing
