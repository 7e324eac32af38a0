// The built engine on paper against the fake exchange and the fake ESPN: NBA
// game markets titled the way the exchange titles them ("Houston at Oklahoma
// City Winner?", the team in yes_sub_title) and a scoreboard of live games
// built from a real ESPN event. Checked from the outside: the reject
// statistics of a tick, the fired signal with its paper buy and database row,
// an entry sized on the largest balance a deposit leaves, and how often the
// scoreboard is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fakes/fake_espn.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/controlled_engine.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/exchange_rows.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSeries = "KXNBAGAME";
constexpr const char* kNbaPath = "basketball/nba/scoreboard";

struct Team {
  const char* location;
  const char* name;
  const char* abbreviation;  // ESPN's and the exchange's (they agree for these teams)
  const char* kalshi;        // the exchange's team label, as in "{away} at {home} Winner?"
};

const Team kOkc{"Oklahoma City", "Thunder", "OKC", "Oklahoma City"};
const Team kHou{"Houston", "Rockets", "HOU", "Houston"};
const Team kBos{"Boston", "Celtics", "BOS", "Boston"};
const Team kLal{"Los Angeles", "Lakers", "LAL", "Los Angeles L"};
const Team kMem{"Memphis", "Grizzlies", "MEM", "Memphis"};
const Team kDen{"Denver", "Nuggets", "DEN", "Denver"};
const Team kChi{"Chicago", "Bulls", "CHI", "Chicago"};
const Team kDet{"Detroit", "Pistons", "DET", "Detroit"};

std::string display_name(const Team& t) { return std::string(t.location) + " " + t.name; }

// The in-progress event of the real NBA fixture, used as the template of
// every live game below so the field names and nesting stay ESPN's own.
const json& live_event_template() {
  static const json event = [] {
    const json doc = json::parse(read_fixture("espn/nba_events_2022.json"));
    for (const json& e : doc.at("events"))
      if (e.at("competitions").at(0).at("status").at("type").at("state") == "in") return e;
    throw std::runtime_error("the NBA fixture has no game in progress");
  }();
  return event;
}

// A live NBA game: `period` (1..4) with `clock` ("6:00") on the game clock.
json live_game(const Team& away, int away_score, const Team& home, int home_score, int period,
               const std::string& clock) {
  static const char* const kOrdinals[] = {"1st", "2nd", "3rd", "4th"};
  json event = live_event_template();
  event["name"] = display_name(away) + " at " + display_name(home);
  event["shortName"] = std::string(away.abbreviation) + " @ " + home.abbreviation;
  json& competition = event["competitions"][0];
  for (json& c : competition["competitors"]) {
    const bool is_home = c.at("homeAway") == "home";
    const Team& t = is_home ? home : away;
    json& team = c["team"];
    team["location"] = t.location;
    team["name"] = t.name;
    team["abbreviation"] = t.abbreviation;
    team["displayName"] = display_name(t);
    team["shortDisplayName"] = t.name;
    c["score"] = std::to_string(is_home ? home_score : away_score);
  }
  json status = competition.at("status");
  const std::string ordinal = kOrdinals[std::clamp(period, 1, 4) - 1];
  status["period"] = period;
  status["displayClock"] = clock;
  status["type"]["detail"] = clock + " - " + ordinal + " Quarter";
  status["type"]["shortDetail"] = clock + " - " + ordinal;
  competition["status"] = status;
  event["status"] = status;
  return event;
}

json scoreboard(const std::vector<json>& events) { return json{{"events", events}}; }

struct Quote {
  double yes_ask, yes_bid, no_ask, no_bid;
};

std::string question(const Team& away, const Team& home) {
  return std::string(away.kalshi) + " at " + home.kalshi + " Winner?";
}

// A game-winner market as the exchange lists it: both teams in the title,
// the team the YES side backs in yes_sub_title and in the ticker's suffix.
MarketRow nba_market(const Team& away, const Team& home, const Team& yes_team, const Quote& q,
                     double volume) {
  const std::string event =
      std::string(kSeries) + "-26MAR14" + away.abbreviation + home.abbreviation;
  return {.ticker = event + "-" + yes_team.abbreviation,
          .title = question(away, home),
          .yes_ask = q.yes_ask,
          .yes_bid = q.yes_bid,
          .no_ask = q.no_ask,
          .no_bid = q.no_bid,
          .volume = volume,
          .close_time = time_in(std::chrono::hours(3)),
          .yes_sub_title = yes_team.kalshi,
          .extra = {{"market_type", "binary"},
                    {"subtitle", ""},
                    {"no_sub_title", yes_team.kalshi},
                    {"last_price_dollars", dollars(q.yes_bid)}}};
}

class SignalsBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    exchange_.set_series(series_rows({{kSeries, "Professional Basketball Game"}}));
  }

  void TearDown() override {
    if (HasFailure() && engine_) std::cerr << "--- engine log ---\n" << engine_->err() << "\n";
  }

  void start_engine(const std::vector<std::string>& extra) {
    engine_ = std::make_unique<EngineProcess>(EngineCommand{.data_dir = dir_.path(),
                                                            .exchange = exchange_.base_url(),
                                                            .interval = 1,
                                                            .extra = extra}
                                                  .args(),
                                              offline_env(dir_.path(), espn_.base_url()));
  }

  std::string db() const { return (dir_ / "veltrix_paper_signals.db").string(); }

  json state() const {
    std::ifstream in(dir_ / "veltrix_paper_state.json");
    json doc = json::parse(in, nullptr, false);
    return doc.is_discarded() ? json::object() : doc;
  }

  // The log lines of the first tick that reached the entry statistics,
  // without their time and level prefix, from its reject line (or its block
  // line) to its "  candidates: " line.
  std::vector<std::string> first_tick_statistics() const {
    std::vector<std::string> lines;
    const std::string log = engine_->err();
    std::size_t at = 0;
    bool inside = false;
    while (at < log.size()) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      at = end + 1;
      const std::size_t body = line.find("] ");
      if (body == std::string::npos) continue;
      line = line.substr(body + 2);
      if (line.rfind("  sports reject: ", 0) == 0 || line.rfind("  entry block: ", 0) == 0)
        inside = true;
      if (!inside) continue;
      lines.push_back(line);
      if (line.rfind("  candidates: ", 0) == 0) break;
    }
    return lines;
  }

  int ticks_done() const {
    const std::string log = engine_->err();
    int n = 0;
    for (auto at = log.find("  candidates: "); at != std::string::npos;
         at = log.find("  candidates: ", at + 1))
      ++n;
    return n;
  }

  FakeExchange exchange_;
  FakeEspn espn_;
  TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
};

// simple_favorites (the default): a leader priced under the band, games too
// early and a level game are refused; the statistics line lists the reasons by
// count and gives one sample for each of the first three.
TEST_F(SignalsBlackBox, DefaultStrategyLogsRejectStatisticsWithSamples) {
  espn_.set_reply(kNbaPath, 200,
                  scoreboard({live_game(kHou, 80, kOkc, 95, 4, "6:00"),     // t=0.88, OKC leads
                              live_game(kLal, 20, kBos, 22, 1, "5:00"),     // t=0.15
                              live_game(kDen, 100, kMem, 100, 4, "3:00")})  // level
                      .dump());
  exchange_.set_markets(
      kSeries, market_rows({nba_market(kHou, kOkc, kOkc, {0.70, 0.69, 0.32, 0.31}, 9000),
                            nba_market(kLal, kBos, kBos, {0.55, 0.54, 0.46, 0.45}, 8000),
                            nba_market(kLal, kBos, kLal, {0.46, 0.45, 0.55, 0.54}, 7000),
                            nba_market(kDen, kMem, kMem, {0.50, 0.49, 0.51, 0.50}, 6000),
                            nba_market(kChi, kDet, kChi, {0.60, 0.59, 0.41, 0.40}, 5000)}));
  start_engine({"--enable-nba"});

  ASSERT_TRUE(eventually([&] { return ticks_done() >= 1; }));
  const std::vector<std::string> expected = {
      "  sports reject: too_early(t=0.15)=2, price_outside_band(p=0.70)=1, tied_score=1, "
      "no_team_match=1",
      "    [too_early(t=0.15)] e.g.  " + question(kLal, kBos),
      "    [price_outside_band(p=0.70)] e.g.  " + question(kHou, kOkc),
      "    [tied_score] e.g.  " + question(kDen, kMem), "  candidates: 0 (buys this tick: 0)"};
  EXPECT_EQ(first_tick_statistics(), expected);
  EXPECT_EQ(engine_->err().find("[signal] FIRE"), std::string::npos);
  EXPECT_TRUE(db_rows(db(), "SELECT id FROM signals").empty());
}

// One fired signal per case: the FIRE line, the paper position and the signal
// row. Each game's two markets (one per team) share one title, so only the
// YES subtitle tells which team a market backs; the home team's market sits
// first in scan order, and its sibling is held back as the same game.
struct FireCase {
  const char* name;
  std::vector<std::string> args;
  std::function<json()> game;  // built in the test, so a missing fixture fails only it
  Quote home_quote, away_quote;
  std::string fire_line;
  std::string side, source, confidence;
  double entry, fair, edge, raw_edge, size, shares;
};

void PrintTo(const FireCase& c, std::ostream* out) { *out << c.name; }

class SignalsFire : public SignalsBlackBox, public ::testing::WithParamInterface<FireCase> {};

TEST_P(SignalsFire, FiresOneSignalAndBuysOnPaper) {
  const FireCase& c = GetParam();
  espn_.set_reply(kNbaPath, 200, scoreboard({c.game()}).dump());
  exchange_.set_markets(kSeries, market_rows({nba_market(kHou, kOkc, kOkc, c.home_quote, 9000),
                                              nba_market(kHou, kOkc, kHou, c.away_quote, 8000)}));
  start_engine(c.args);

  ASSERT_TRUE(engine_->wait_for_log("  candidates: ", 30s));
  ASSERT_TRUE(engine_->wait_for_log(c.fire_line, 5s));
  const std::vector<std::string> stats = first_tick_statistics();
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.front(), "  entry block: game_already_opened_this_tick=1");
  EXPECT_EQ(stats.back(), "  candidates: 2 (buys this tick: 1)");

  const auto rows = db_rows(db(),
                            "SELECT market_id, side, source, confidence, entry_price, fair_price, "
                            "edge, raw_edge, entered, entered_size, dry_run FROM signals");
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r[0], "KXNBAGAME-26MAR14HOUOKC-OKC");
  EXPECT_EQ(r[1], c.side);
  EXPECT_EQ(r[2], c.source);
  EXPECT_EQ(r[3], c.confidence);
  EXPECT_NEAR(std::stod(r[4]), c.entry, 1e-9);
  EXPECT_NEAR(std::stod(r[5]), c.fair, 5e-4);
  EXPECT_NEAR(std::stod(r[6]), c.edge, 5e-4);
  EXPECT_NEAR(std::stod(r[7]), c.raw_edge, 5e-4);
  EXPECT_EQ(r[8], "1");
  EXPECT_NEAR(std::stod(r[9]), c.size, 5e-3);
  EXPECT_EQ(r[10], "1");
  EXPECT_EQ(db_rows(db(), "SELECT signal_id FROM fills WHERE closed_ts IS NULL").size(), 1u);

  ASSERT_TRUE(
      eventually([&] { return state().value("open_positions", json::array()).size() == 1; }));
  const json p = state()["open_positions"][0];
  EXPECT_EQ(p["market_id"], "KXNBAGAME-26MAR14HOUOKC-OKC");
  EXPECT_EQ(p["side"], c.side);
  EXPECT_DOUBLE_EQ(p["shares"].get<double>(), c.shares);
  EXPECT_NEAR(p["cost"].get<double>(), c.shares * c.entry, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, SignalsFire,
    ::testing::Values(
        // Late in the game with the leader inside 0.85..0.97: fair 0.99, edge 0.09,
        // size 1 / (1 - 0.90) = 10 dollars, 11 contracts.
        FireCase{"SimpleFavorites",
                 {"--enable-nba"},
                 [] { return live_game(kHou, 80, kOkc, 95, 4, "6:00"); },
                 {0.90, 0.89, 0.11, 0.10},
                 {0.11, 0.10, 0.90, 0.89},
                 "[signal] FIRE MED YES Houston at Oklahoma City Winner? @ 0.90 edge=+0.090 "
                 "size=$10.00",
                 "YES",
                 "sports_simple",
                 "MED",
                 0.90,
                 0.99,
                 0.09,
                 0.09,
                 10.0,
                 11},
        // OKC (home) 85, Houston 80, 12:00 left: P(home) = 0.820; YES edge 0.120,
        // after the 0.035 cost 0.085 (HIGH); Kelly 0.0697, size 13.94, 19 contracts.
        FireCase{"Lognormal",
                 {"--enable-nba", "--strategy", "lognormal", "--fee-cost", "0.035"},
                 [] { return live_game(kHou, 80, kOkc, 85, 4, "12:00"); },
                 {0.70, 0.69, 0.32, 0.31},
                 {0.32, 0.31, 0.70, 0.69},
                 "[signal] FIRE HIGH YES Houston at Oklahoma City Winner? @ 0.70 edge=+0.085 "
                 "size=$13.94",
                 "YES",
                 "sports_nba",
                 "HIGH",
                 0.70,
                 0.8203,
                 0.0853,
                 0.1203,
                 13.939,
                 19}),
    [](const ::testing::TestParamInfo<FireCase>& info) { return std::string(info.param.name); });

// A balance of 1.7e308 (deposited, so finite) on a lognormal engine: the
// entry it sizes buys the most contracts one order holds, the ticks go on,
// and a TERM ends the engine through its final report.
TEST_F(SignalsBlackBox, AnEntryOnTheLargestBalanceIsSizedAndTermEndsTheEngine) {
  espn_.set_reply(kNbaPath, 200, scoreboard({live_game(kHou, 80, kOkc, 85, 4, "12:00")}).dump());
  exchange_.set_markets(
      kSeries, market_rows({nba_market(kHou, kOkc, kOkc, {0.70, 0.69, 0.32, 0.31}, 9000),
                            nba_market(kHou, kOkc, kHou, {0.32, 0.31, 0.70, 0.69}, 8000)}));
  ControlledEngine e(dir_.path());
  ASSERT_NO_FATAL_FAILURE(e.start({.exchange = exchange_.base_url(),
                                   .extra_args = {"--enable-nba", "--strategy", "lognormal",
                                                  "--fee-cost", "0.035", "--interval", "1"},
                                   .env = {{"QUORVANE_ESPN_HOST", espn_.base_url()}}}));
  ASSERT_EQ(e.post("/paper/deposit?amount=1.7e308").status, 200);
  ASSERT_EQ(e.post("/resume").status, 200);

  ASSERT_TRUE(e.process().wait_for_log("  candidates: 2 (buys this tick: 1)", 30s)) << e.log();
  const auto scans = [&] {
    const std::string log = e.log();
    int n = 0;
    for (auto at = log.find("Kalshi scan:"); at != std::string::npos;
         at = log.find("Kalshi scan:", at + 1))
      ++n;
    return n;
  };
  const int bought_at = scans();
  ASSERT_TRUE(eventually([&] { return scans() >= bought_at + 2; })) << e.log();
  const json positions = e.state_file()["open_positions"];
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["shares"].get<double>(), 9007199254740992.0);  // 2^53

  e.process().signal(SIGTERM);
  const auto exit_status = e.process().wait(20s);
  ASSERT_TRUE(exit_status.has_value()) << e.log();
  EXPECT_EQ(*exit_status, 0);
  const std::string log = e.log();
  EXPECT_NE(log.find("FINAL REPORT"), std::string::npos) << log;
  EXPECT_NE(log.find("Open positions: 1"), std::string::npos) << log;
}

// Three NBA markets in one tick read the NBA scoreboard once (and only it,
// without a query); with NBA switched off no scoreboard is read at all.
TEST_F(SignalsBlackBox, OneScoreboardReadPerTickAndNoneWhenTheLeagueIsOff) {
  espn_.set_reply(kNbaPath, 200,
                  scoreboard({live_game(kHou, 20, kOkc, 22, 1, "5:00"),
                              live_game(kLal, 20, kBos, 22, 1, "5:00")})
                      .dump());
  exchange_.set_markets(
      kSeries, market_rows({nba_market(kHou, kOkc, kOkc, {0.55, 0.54, 0.46, 0.45}, 9000),
                            nba_market(kHou, kOkc, kHou, {0.46, 0.45, 0.55, 0.54}, 8000),
                            nba_market(kLal, kBos, kBos, {0.55, 0.54, 0.46, 0.45}, 7000)}));

  start_engine({"--enable-nba"});
  ASSERT_TRUE(eventually([&] { return ticks_done() >= 3; }));
  EXPECT_EQ(first_tick_statistics().front(), "  sports reject: too_early(t=0.15)=3");

  // Tick windows: from one market scan to the next.
  std::vector<double> scans;
  for (const auto& r : exchange_.requests("/markets")) scans.push_back(r.unix_time);
  const std::vector<FakeEspnRequest> reads = espn_.requests();
  ASSERT_GE(scans.size(), 3u);
  ASSERT_FALSE(reads.empty());
  for (const FakeEspnRequest& r : reads) {
    EXPECT_EQ(r.path, kNbaPath);
    EXPECT_EQ(r.query, "");
  }
  for (std::size_t i = 0; i + 1 < scans.size(); ++i) {
    const auto in_window = std::count_if(reads.begin(), reads.end(), [&](const FakeEspnRequest& r) {
      return r.time >= scans[i] && r.time < scans[i + 1];
    });
    EXPECT_LE(in_window, 1) << "tick " << i;
    if (i == 0) {
      EXPECT_EQ(in_window, 1) << "the first tick reads the scoreboard once";
    }
  }

  // NBA off: every market is refused before any read.
  engine_.reset();
  espn_.clear_requests();
  start_engine({"--no-nba"});
  ASSERT_TRUE(eventually([&] { return ticks_done() >= 3; }));
  EXPECT_EQ(first_tick_statistics().front(), "  sports reject: sport_disabled(nba)=3");
  EXPECT_TRUE(espn_.requests().empty());
}

}  // namespace
}  // namespace quorvane::testing
