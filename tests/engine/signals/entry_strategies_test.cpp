/*
 * Tests for the sports entry strategies, run against stub scoreboard and progress sources at one
 * fixed test instant. A market first goes through gate_and_match, which checks the close time,
 * disabled leagues and team matching against live games, and reports which side YES backs.
 * simple_favorites, simple_underdogs and lognormal then turn that match into a Signal or a
 * refusal. market_favorites applies its own gates on category, price band, ticker date, event
 * progress, price moves and held leads. It keeps per-market state in a FavoritesMemory that prunes
 * itself. Refusal reasons are compared as exact strings, so their formats are part of the
 * contract.
 */
#include "engine/signals/entry_strategies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "engine/base/clock.h"

namespace quorvane {
namespace {

constexpr const char* kGameTicker = "KXNBAGAME-26MAR14HOUOKC-OKC";
constexpr const char* kTennisTicker = "KXATPMATCH-26MAR14ABCXYZ-ABC";
constexpr const char* kOkcFirst = "Will the Oklahoma City Thunder beat the Houston Rockets?";
constexpr const char* kHoustonFirst = "Will the Houston Rockets beat the Oklahoma City Thunder?";

// Every clock-dependent check uses this one instant, so in_hours offsets and the ticker date codes
// line up with the calendar date the context passes.
double test_now() {
  double t = 0;
  parse_iso_time("2026-03-14T20:00:00Z", t);
  return t;
}

// Builds an ISO close time the given number of hours after test_now. A negative count gives a
// close already passed, e.g. -0.5 gives half an hour ago.
std::string in_hours(double hours) { return utc_iso_text(test_now() + hours * 3600.0); }

// The display name is the first entry; the other entries are aliases the matcher may find in a
// question.
LiveTeam team(std::vector<std::string> names, int score) {
  LiveTeam t;
  t.display = names.front();
  t.names = std::move(names);
  t.score = score;
  return t;
}

// OKC (home) 85 - Houston 80, 4th quarter, 12:00 left.
LiveGame okc_houston(int home = 85, int away = 80, int period = 4, const char* clock = "12:00") {
  // short_detail always uses the "th" suffix, which gives the "12:00 - 4th" text expected in the
  // rationale strings.
  LiveGame g;
  g.sport = "nba";
  g.home = team({"Oklahoma City Thunder", "Thunder", "Oklahoma City", "OKC"}, home);
  g.away = team({"Houston Rockets", "Rockets", "Houston", "HOU"}, away);
  g.period = period;
  g.clock = clock;
  g.short_detail = std::string(clock) + " - " + std::to_string(period) + "th";
  return g;
}

// Records each league key asked for, so tests can check which scoreboards the gate fetched. A
// league with no entry in the map yields an empty game list.
class StubScoreboards : public ScoreboardSource {
 public:
  std::map<std::string, std::vector<LiveGame>> live;
  std::vector<std::string> asked;
  GameList games(const LeagueRow& league) override {
    asked.emplace_back(league.key);
    auto it = live.find(league.key);
    return std::make_shared<const std::vector<LiveGame>>(it == live.end() ? std::vector<LiveGame>{}
                                                                          : it->second);
  }
};

// Answers every event with the scripted reading and reports the real set of tracked sports, so the
// progress gate's lookups run unchanged.
class StubProgress : public LiveProgressSource {
 public:
  ProgressReading reading;
  const std::set<std::string>& sports() const override { return live_progress_sports(); }
  ProgressReading progress_with_reason(const std::string&, const std::string&,
                                       const std::string&) override {
    return reading;
  }
};

Market market(const std::string& ticker, const std::string& question, double yes, double no,
              std::string end_date = "") {
  Market m;
  m.condition_id = ticker;
  m.question = question;
  m.yes_price = yes;
  m.no_price = no;
  m.end_date = std::move(end_date);
  // The category is the ticker up to its first dash (KXNBAGAME). A ticker with no dash, such as
  // "OKCHOU", is kept whole, which leaves the market without a league hint.
  m.category = ticker.substr(0, ticker.find('-'));
  return m;
}

class Strategies : public ::testing::Test {
 protected:
  // Every test starts with one live NBA game, with OKC at home leading 85-80 with 12:00 left in
  // the 4th.
  Strategies() { boards.live["nba"] = {okc_houston()}; }

  // A fresh context is built on every call, so changes to config between calls take effect at
  // once.
  StrategyContext context(LiveProgressSource* progress = nullptr, double now = test_now()) {
    return StrategyContext{config, boards, progress, now, CalendarDate{2026, 3, 14}};
  }
  std::string gate_reason(const Market& m) { return gate_and_match(context(), m).reason; }
  // On a refusal this records a test failure and returns an empty GateMatch, so the strategy call
  // that follows still runs.
  GateMatch gate(const Market& m) {
    auto v = gate_and_match(context(), m);
    EXPECT_TRUE(v) << v.reason;
    return v ? *v.value : GateMatch{};
  }

  Config config;
  StubScoreboards boards;
};

// A time with an offset is converted to UTC, so 22:00+02:00 is 20:00Z and gives 0 hours. A time
// with no zone is read as UTC, so 21:00 gives 1 hour. Text that cannot be parsed, or an empty
// string, gives no value.
TEST_F(Strategies, HoursToClose) {
  EXPECT_NEAR(*hours_to_close(market(kGameTicker, "", 0, 0, in_hours(20)), test_now()), 20.0, 1e-9);
  EXPECT_NEAR(
      *hours_to_close(market(kGameTicker, "", 0, 0, "2026-03-14T22:00:00+02:00"), test_now()), 0.0,
      1e-9);
  EXPECT_NEAR(*hours_to_close(market(kGameTicker, "", 0, 0, "2026-03-14T21:00:00"), test_now()),
              1.0, 1e-9);
  EXPECT_FALSE(hours_to_close(market(kGameTicker, "", 0, 0, "soon"), test_now()));
  EXPECT_FALSE(hours_to_close(market(kGameTicker, "", 0, 0, ""), test_now()));
}

// With the default config the close-time check is off. Once it is on, a market closed 10 minutes
// ago still passes but one closed 20 minutes ago is "settled". Numbered series games have a
// 12-hour window by default, and setting that window to 0 turns the check off.
TEST_F(Strategies, EntryGateStepsAndReasons) {
  struct Case {
    const char* what;
    std::function<void(Config&)> set;
    Market m;
    std::string reason;  // "" = passes
  };
  const Case cases[] = {
      {"close far ahead, check off", [](Config&) {},
       market(kGameTicker, kOkcFirst, .7, .3, in_hours(20)), ""},
      {"close far ahead", [](Config& c) { c.max_hours_to_close = 6; },
       market(kGameTicker, kOkcFirst, .7, .3, in_hours(20)), "future_game(20.0h)"},
      {"closed 10 minutes ago", [](Config& c) { c.max_hours_to_close = 6; },
       market(kGameTicker, kOkcFirst, .7, .3, in_hours(-10.0 / 60)), ""},
      {"closed 20 minutes ago", [](Config& c) { c.max_hours_to_close = 6; },
       market(kGameTicker, kOkcFirst, .7, .3, in_hours(-20.0 / 60)), "settled"},
      {"unreadable close skips the check", [](Config& c) { c.max_hours_to_close = 6; },
       market(kGameTicker, kOkcFirst, .7, .3, "tomorrow"), ""},
      {"league switched off", [](Config& c) { c.sports_disabled = {"nba"}; },
       market(kGameTicker, kOkcFirst, .7, .3), "sport_disabled(nba)"},
      {"no team of a live game", [](Config&) {},
       market(kGameTicker, "Will the Lakers beat the Celtics?", .7, .3), "no_team_match"},
      {"one team only", [](Config&) {}, market(kGameTicker, "Will the Thunder win?", .7, .3),
       "no_team_match"},
      {"numbered series game too far ahead", [](Config&) {},
       market(kGameTicker, "Thunder vs Rockets: Game 5", .7, .3, in_hours(30)),
       "future_series_game(30.0h>12h)"},
      {"series game closed", [](Config&) {},
       market(kGameTicker, "Thunder vs Rockets: Game 5", .7, .3, in_hours(-0.5)), "settled"},
      {"series window off", [](Config& c) { c.series_window_hours = 0; },
       market(kGameTicker, "Thunder vs Rockets: Game 5", .7, .3, in_hours(30)), ""},
      {"live-match window", [](Config& c) { c.live_match_window_hours = 3; },
       market(kGameTicker, kOkcFirst, .7, .3, in_hours(5)), "future_match(5.0h>3h)"},
  };
  // Config is reset before each case so one case's settings cannot leak into the next.
  for (const Case& c : cases) {
    config = Config{};
    c.set(config);
    EXPECT_EQ(gate_reason(c.m), c.reason) << c.what;
  }
}

// A disabled league is refused before any scoreboard is fetched. A market with no league hint asks
// each of the 20 enabled leagues and skips nba.
TEST_F(Strategies, EntryGateFetchesOnlyWhatItNeeds) {
  config.sports_disabled = {"nba"};
  EXPECT_EQ(gate_reason(market(kGameTicker, kOkcFirst, .7, .3)), "sport_disabled(nba)");
  EXPECT_TRUE(boards.asked.empty());

  // A market without a league hint asks every enabled league.
  EXPECT_EQ(gate_reason(market("OKCHOU", kOkcFirst, .7, .3)), "no_live_games");
  EXPECT_EQ(boards.asked.size(), 20u);
  EXPECT_EQ(std::count(boards.asked.begin(), boards.asked.end(), "nba"), 0);

  config.sports_disabled.clear();
  boards.asked.clear();
  // With the hint, only nba is fetched. The YES side is the team the question names first: OKC is
  // home and Houston is away.
  const GateMatch m = gate(market(kGameTicker, kOkcFirst, .7, .3));
  EXPECT_EQ(boards.asked, std::vector<std::string>{"nba"});
  EXPECT_EQ(m.yes_side, TeamSide::kHome);
  EXPECT_EQ(m.league_hint, "nba");
  EXPECT_EQ(gate(market(kGameTicker, kHoustonFirst, .7, .3)).yes_side, TeamSide::kAway);

  boards.live.clear();
  EXPECT_EQ(gate_reason(market(kGameTicker, kOkcFirst, .7, .3)), "no_live_games");
}

TEST_F(Strategies, SimpleFavoritesAndUnderdogs) {
  struct Case {
    const char* what;
    bool underdog;
    LiveGame game;
    const char* question;
    double yes, no;
    std::string reason;  // "" = signal
    std::string side;
    double entry;
  };
  // Favourites buy the leader's side within a band that accepts .85 and .97 but refuses .84 and
  // .98. Underdogs buy the trailer's price instead, so .15 passes and .25 is refused. The elapsed
  // fraction t counts game minutes: 6:00 left in the 2nd is 18 of 48 minutes, which is t=0.375 and
  // shows as 0.38. A level score is refused at any time.
  const Case cases[] = {
      {"leader in band", false, okc_houston(), kOkcFirst, .85, .17, "", "YES", .85},
      {"band top included", false, okc_houston(), kOkcFirst, .97, .05, "", "YES", .97},
      {"below band", false, okc_houston(), kOkcFirst, .84, .18, "price_outside_band(p=0.84)", "",
       0},
      {"above band", false, okc_houston(), kOkcFirst, .98, .03, "price_outside_band(p=0.98)", "",
       0},
      {"leader is the NO side", false, okc_houston(), kHoustonFirst, .10, .90, "", "NO", .90},
      {"too early", false, okc_houston(85, 80, 2, "6:00"), kOkcFirst, .85, .17, "too_early(t=0.38)",
       "", 0},
      {"level however late", false, okc_houston(80, 80, 4, "0:10"), kOkcFirst, .5, .5, "tied_score",
       "", 0},
      {"trailer in band", true, okc_houston(), kOkcFirst, .85, .15, "", "NO", .15},
      {"trailer is the YES side", true, okc_houston(), kHoustonFirst, .12, .90, "", "YES", .12},
      {"trailer above band", true, okc_houston(), kOkcFirst, .75, .25, "price_outside_band(p=0.25)",
       "", 0},
      {"underdog level", true, okc_houston(80, 80), kOkcFirst, .5, .5, "tied_score", "", 0},
  };
  for (const Case& c : cases) {
    boards.live["nba"] = {c.game};
    const Market m = market(kGameTicker, c.question, c.yes, c.no);
    const GateMatch g = gate(m);
    const Verdict<Signal> v =
        c.underdog ? simple_underdogs(context(), m, g) : simple_favorites(context(), m, g);
    EXPECT_EQ(v.reason, c.reason) << c.what;
    if (!c.reason.empty()) continue;
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v.value->side, c.side) << c.what;
    EXPECT_DOUBLE_EQ(v.value->entry_price, c.entry) << c.what;
    // The fair price is the entry plus 0.1, capped at 0.99: .85 gives .95, and .97 gives .99
    // rather than 1.07.
    EXPECT_DOUBLE_EQ(v.value->fair_price, std::min(0.99, c.entry + 0.1)) << c.what;
  }

  // Raising the underdog's minimum elapsed fraction above the game's t=0.75 turns the same trailer
  // signal into a too_early refusal.
  config.underdog_min_time_elapsed = 0.9;
  boards.live["nba"] = {okc_houston()};
  const Market m = market(kGameTicker, kOkcFirst, .85, .15);
  EXPECT_EQ(simple_underdogs(context(), m, gate(m)).reason, "too_early(t=0.75)");
}

// The favourite at .95 gets a fair price of .99, and its edge is fair minus entry, .04, with the
// same value for raw_edge. The underdog NO at .15 gets a fair price of .25, so its edge is .10.
// The rationale lists the away team and score, then the home team and score, the clock detail, t,
// and the side and price to three places.
TEST_F(Strategies, SimpleSignalFields) {
  const Market fav = market(kGameTicker, kOkcFirst, .95, .07);
  const Signal s = *simple_favorites(context(), fav, gate(fav)).value;
  EXPECT_EQ(s.market.condition_id, kGameTicker);
  EXPECT_NEAR(s.fair_price, 0.99, 1e-12);
  EXPECT_NEAR(s.edge, 0.04, 1e-12);
  EXPECT_EQ(s.edge, s.raw_edge);
  EXPECT_EQ(s.score, 125.0);
  EXPECT_EQ(s.confidence, "MED");
  EXPECT_EQ(s.kelly_fraction, 0.05);
  EXPECT_EQ(s.source, "sports_simple");
  EXPECT_EQ(s.rationale,
            "SIMPLE-FAV NBA Houston Rockets 80 @ Oklahoma City Thunder 85 (12:00 - 4th, t=0.75) "
            "\xE2\x86\x92 buy YES @ 0.950");

  const Market dog = market(kGameTicker, kOkcFirst, .85, .15);
  const Signal d = *simple_underdogs(context(), dog, gate(dog)).value;
  EXPECT_NEAR(d.edge, 0.10, 1e-12);
  EXPECT_EQ(d.source, "sports_underdog");
  EXPECT_EQ(d.rationale,
            "SIMPLE-DOG NBA Houston Rockets 80 @ Oklahoma City Thunder 85 (12:00 - 4th, t=0.75) "
            "\xE2\x86\x92 buy NO @ 0.150");
}

// lognormal gives the home side a win probability of 0.8203 against a YES price of .70. The raw
// edge is 0.8203-0.70=0.1203, and the round-trip cost of 0.035 leaves an edge of 0.0853.
TEST_F(Strategies, LognormalWorkedCase) {
  config.effective_roundtrip_cost = 0.035;
  const Market m = market(kGameTicker, kOkcFirst, .70, .32);
  const Verdict<Signal> v = lognormal(context(), m, gate(m));
  ASSERT_TRUE(v) << v.reason;
  const Signal& s = *v.value;
  EXPECT_EQ(s.side, "YES");
  EXPECT_EQ(s.entry_price, .70);
  EXPECT_NEAR(s.fair_price, 0.8203, 5e-5);
  EXPECT_NEAR(s.raw_edge, 0.1203, 5e-5);
  EXPECT_NEAR(s.edge, 0.0853, 5e-5);
  EXPECT_NEAR(s.kelly_fraction, 0.0697, 5e-5);
  EXPECT_NEAR(s.score, 36.95, 5e-3);
  EXPECT_EQ(s.confidence, "HIGH");
  EXPECT_EQ(s.source, "sports_nba");
  EXPECT_EQ(s.rationale,
            "NBA Houston Rockets 80 @ Oklahoma City Thunder 85 (12:00 - 4th) \xE2\x86\x92 "
            "P(home wins)=0.820 vs market YES 0.700");
}

TEST_F(Strategies, LognormalSidesAndRefusals) {
  config.effective_roundtrip_cost = 0.035;
  struct Case {
    const char* what;
    const char* question;
    double yes, no;
    double min_after_fees;
    std::string reason;
    std::string side;
    std::string confidence;
  };
  // The refusal reports the raw edge of both sides. YES is 0.8203-0.80, about +0.02. NO is
  // (1-0.8203)-0.22, about -0.04. The MED and LOW cases keep edges after fees of about 0.055 and
  // 0.035. A minimum of 0.09 after fees exceeds this market's 0.0853 and is refused.
  const Case cases[] = {
      {"no edge either side", kOkcFirst, .80, .22, 0.01, "edge_too_small(y=+0.02 n=-0.04)", "", ""},
      {"YES backs the away side", kHoustonFirst, .30, .70, 0.01, "", "NO", "HIGH"},
      {"edge after fees too small", kOkcFirst, .70, .32, 0.09, "post_fee_edge_too_small", "", ""},
      {"MED", kOkcFirst, .73, .30, 0.01, "", "YES", "MED"},
      {"LOW", kOkcFirst, .75, .28, 0.01, "", "YES", "LOW"},
  };
  for (const Case& c : cases) {
    config.min_edge_after_fees = c.min_after_fees;
    const Market m = market(kGameTicker, c.question, c.yes, c.no);
    const Verdict<Signal> v = lognormal(context(), m, gate(m));
    EXPECT_EQ(v.reason, c.reason) << c.what;
    if (!v) continue;
    EXPECT_EQ(v.value->side, c.side) << c.what;
    EXPECT_EQ(v.value->confidence, c.confidence) << c.what;
  }
  // The NO side's fair price is the model's probability of that side.
  const Market away = market(kGameTicker, kHoustonFirst, .30, .70);
  const Signal s = *lognormal(context(), away, gate(away)).value;
  EXPECT_NEAR(s.fair_price, 0.8203, 5e-5);
  EXPECT_EQ(s.entry_price, .70);
  // When YES backs the away team, the rationale shows the away probability, 1-0.820=0.180, against
  // the YES price, while the signal itself buys NO at .70.
  EXPECT_NE(s.rationale.find("P(away wins)=0.180 vs market YES 0.300"), std::string::npos);
}

TEST_F(Strategies, MarketFavoritesGates) {
  struct Case {
    const char* what;
    std::function<void(Config&)> set;
    Market m;
    std::string reason;  // "" = signal
    std::string side;
  };
  const std::string question = kOkcFirst;
  // Tickers starting KXNBAGAME map to the basketball category, and the default band accepts .90
  // but not .80. Underdog mode buys the cheaper side, so its minimum entry is lowered to .10. With
  // equal prices both modes pick YES. In live-only mode the ticker's date code may be the test day
  // or the day before. The ESPN progress is the game's elapsed fraction, 75%. A category progress
  // override of 0 skips the progress gate.
  const Case cases[] = {
      {"favourite", [](Config&) {}, market(kGameTicker, question, .90, .12), "", "YES"},
      {"favourite on NO", [](Config&) {}, market(kGameTicker, question, .12, .90), "", "NO"},
      {"underdog",
       [](Config& c) {
         c.agnostic_side = "underdog";
         c.agnostic_min_entry_price = .1;
       },
       market(kGameTicker, question, .90, .12), "", "NO"},
      {"equal prices, favourite mode", [](Config& c) { c.agnostic_min_entry_price = .5; },
       market(kGameTicker, question, .50, .50), "", "YES"},
      {"equal prices, underdog mode",
       [](Config& c) {
         c.agnostic_side = "underdog";
         c.agnostic_min_entry_price = .5;
       },
       market(kGameTicker, question, .50, .50), "", "YES"},
      {"parlay", [](Config&) {}, market("KXMVESPORTSMULTIGAMEEXTENDED-S1", question, .9, .1),
       "parlay_or_prop", ""},
      {"excluded category", [](Config& c) { c.agnostic_exclude_categories = {"basketball"}; },
       market(kGameTicker, question, .90, .12), "cat_excluded(basketball)", ""},
      {"category not chosen", [](Config& c) { c.agnostic_categories = {"tennis"}; },
       market(kGameTicker, question, .90, .12), "cat_disabled(basketball)", ""},
      {"below band", [](Config&) {}, market(kGameTicker, question, .80, .22),
       "price_outside_band(p=0.80)", ""},
      {"category band override",
       [](Config& c) {
         c.agnostic_min_entry_overrides = {{"basketball", .75}};
       },
       market(kGameTicker, question, .80, .22), "", "YES"},
      {"above band override",
       [](Config& c) {
         c.agnostic_max_entry_overrides = {{"basketball", .88}};
       },
       market(kGameTicker, question, .90, .12), "price_outside_band(p=0.90)", ""},
      {"live only: today", [](Config& c) { c.agnostic_live_only = true; },
       market("KXNBAGAME-26MAR14HOUOKC-OKC", question, .9, .1), "", "YES"},
      {"live only: yesterday", [](Config& c) { c.agnostic_live_only = true; },
       market("KXNBAGAME-26MAR13HOUOKC-OKC", question, .9, .1), "", "YES"},
      {"live only: the day before", [](Config& c) { c.agnostic_live_only = true; },
       market("KXNBAGAME-26MAR12HOUOKC-OKC", question, .9, .1), "not_live(stale:2026-03-12)", ""},
      {"live only: tomorrow", [](Config& c) { c.agnostic_live_only = true; },
       market("KXNBAGAME-26MAR15HOUOKC-OKC", question, .9, .1), "not_live(future:2026-03-15)", ""},
      {"live only: no date", [](Config& c) { c.agnostic_live_only = true; },
       market("KXNBAGAME-HOUOKC-OKC", question, .9, .1), "not_live(no_date)", ""},
      {"closes too far ahead", [](Config& c) { c.agnostic_max_hours_to_close = 6; },
       market(kGameTicker, question, .9, .1, in_hours(20)), "too_early(20.0h>6h)", ""},
      {"closed", [](Config& c) { c.agnostic_max_hours_to_close = 6; },
       market(kGameTicker, question, .9, .1, in_hours(-0.5)), "settled", ""},
      {"ESPN progress enough", [](Config& c) { c.agnostic_min_event_progress = .5; },
       market(kGameTicker, question, .9, .1), "", "YES"},
      {"ESPN progress short", [](Config& c) { c.agnostic_min_event_progress = .8; },
       market(kGameTicker, question, .9, .1), "match_too_early(75%<80%)", ""},
      {"ESPN game not found", [](Config& c) { c.agnostic_min_event_progress = .5; },
       market(kGameTicker, "Will the Lakers beat the Celtics?", .9, .1),
       "not_live_in_feed(basketball)", ""},
      {"no feed for a non-game ticker", [](Config& c) { c.agnostic_min_event_progress = .5; },
       market("KXNBASERIES-26HOUOKC-OKC", question, .9, .1), "no_progress_feed(basketball)", ""},
      {"no tracker for tennis", [](Config& c) { c.agnostic_min_event_progress = .5; },
       market(kTennisTicker, "Will Abc win?", .9, .1), "no_progress_feed(tennis)", ""},
      {"progress override 0 skips the gate",
       [](Config& c) {
         c.agnostic_min_event_progress = .5;
         c.agnostic_progress_overrides = {{"tennis", 0}};
       },
       market(kTennisTicker, "Will Abc win?", .9, .1), "", "YES"},
  };
  // A fresh FavoritesMemory for each case keeps up-move and hold state from carrying between
  // cases.
  for (const Case& c : cases) {
    config = Config{};
    c.set(config);
    FavoritesMemory memory;
    const Verdict<Signal> v = market_favorites(context(), c.m, memory);
    EXPECT_EQ(v.reason, c.reason) << c.what;
    if (v) {
      EXPECT_EQ(v.value->side, c.side) << c.what;
    }
  }
}

TEST_F(Strategies, MarketFavoritesWithAProgressTracker) {
  config.agnostic_min_event_progress = .5;
  StubProgress tracker;
  FavoritesMemory memory;
  const Market m = market(kTennisTicker, "Will Abc win?", .9, .1);
  struct Case {
    ProgressReading reading;
    std::string reason;
  };
  // A missing reading that has a reason passes that reason through with the category appended. A
  // missing reading with no reason means the event is not live in the feed. A present reading is
  // compared with the 50% minimum.
  const Case cases[] = {
      {{std::nullopt, "feed_down"}, "feed_down(tennis)"},
      {{std::nullopt, "feed_state(post)"}, "feed_state(post)(tennis)"},
      {{std::nullopt, ""}, "not_live_in_feed(tennis)"},
      {{0.3, ""}, "match_too_early(30%<50%)"},
      {{0.6, ""}, ""},
  };
  for (const Case& c : cases) {
    tracker.reading = c.reading;
    EXPECT_EQ(market_favorites(context(&tracker), m, memory).reason, c.reason);
  }
}

TEST_F(Strategies, MarketFavoritesSignalFields) {
  FavoritesMemory memory;
  // The rationale keeps only the question's first 48 characters. The fair price is .99, so the
  // edge at .90 is .09. The same memory is reused in underdog mode, which buys NO at .12.
  const Market m =
      market(kGameTicker, "Oklahoma City Thunder vs Houston Rockets: who wins tonight?", .90, .12);
  const Signal s = *market_favorites(context(), m, memory).value;
  EXPECT_NEAR(s.fair_price, 0.99, 1e-12);
  EXPECT_NEAR(s.edge, 0.09, 1e-12);
  EXPECT_EQ(s.score, 125.0);
  EXPECT_EQ(s.confidence, "MED");
  EXPECT_EQ(s.kelly_fraction, 0.05);
  EXPECT_EQ(s.source, "market_fav_basketball");
  EXPECT_EQ(s.rationale,
            "MKT-FAV BASKETBALL Oklahoma City Thunder vs Houston Rockets: who wi "
            "\xE2\x86\x92 buy YES @ 0.900");

  config.agnostic_side = "underdog";
  config.agnostic_min_entry_price = 0.1;
  const Signal d = *market_favorites(context(), m, memory).value;
  EXPECT_EQ(d.source, "market_dog_basketball");
  EXPECT_EQ(d.rationale.substr(0, 19), "MKT-DOG BASKETBALL ");
  EXPECT_NE(d.rationale.find("buy NO @ 0.120"), std::string::npos);
}

TEST_F(Strategies, MarketFavoritesUpMove) {
  config.agnostic_min_up_move = 0.02;
  FavoritesMemory memory;
  // The NO price is 1.02-yes, so the favourite stays on YES as the YES price moves.
  auto at = [&](double yes) {
    return market_favorites(context(), market(kGameTicker, kOkcFirst, yes, 1.02 - yes), memory)
        .reason;
  };
  // The first price seen is stored and the market waits. Later prices are measured against that
  // stored price: .87 is -0.03 and .91 is +0.01, both short of the 0.02 needed. .93 passes, and so
  // does .95, measured still against .90.
  EXPECT_EQ(at(0.90), "await_move(first_seen)");
  EXPECT_EQ(at(0.87), "insufficient_move(-0.03)");
  EXPECT_EQ(at(0.91), "insufficient_move(+0.01)");
  EXPECT_EQ(at(0.93), "");
  EXPECT_EQ(at(0.95), "");  // the first price is kept
}

TEST_F(Strategies, MarketFavoritesHoldsTheLead) {
  config.agnostic_hold_minutes = 10;
  FavoritesMemory memory;
  const double t0 = test_now();
  auto at = [&](double minutes, double yes) {
    return market_favorites(context(nullptr, t0 + minutes * 60),
                            market(kGameTicker, kOkcFirst, yes, 1.02 - yes), memory)
        .reason;
  };
  // The lead clock starts at first sight and passes at 10 minutes. A dip below the band at minute
  // 11 resets it, so at minute 12 it reads 0 again, and it passes at minute 22.
  EXPECT_EQ(at(0, 0.90), "lead_not_held(0m<10m)");
  EXPECT_EQ(at(6, 0.91), "lead_not_held(6m<10m)");
  EXPECT_EQ(at(10, 0.92), "");
  EXPECT_EQ(at(11, 0.80), "price_outside_band(p=0.80)");  // dips below the floor
  EXPECT_EQ(at(12, 0.90), "lead_not_held(0m<10m)");       // the clock starts again
  EXPECT_EQ(at(22, 0.90), "");

  // A floor of its own, and a per-category hold.
  config.agnostic_hold_floor = 0.95;
  // A price under the hold's own floor is refused as lead_below_floor. That also resets the lead,
  // so the 30-minute basketball override then counts from minute 24.
  EXPECT_EQ(at(23, 0.90), "lead_below_floor");
  config.agnostic_hold_floor = 0;
  config.agnostic_hold_overrides = {{"basketball", 30}};
  EXPECT_EQ(at(24, 0.90), "lead_not_held(0m<30m)");
}

TEST(FavoritesMemory, DropsClosedAndLongUnseenMarkets) {
  const double t0 = test_now();
  FavoritesMemory memory;
  auto remember = [&](const std::string& ticker, double close_ts, double now) {
    memory.seen(ticker, close_ts, now);
    memory.track_lead(ticker + "|YES", true, now);
    memory.first_seen_or_store(ticker + "|YES", 0.9);
  };
  remember("LIVE", t0 + 3600, t0);
  remember("CLOSED", t0 - 1800, t0);      // closed half an hour ago
  remember("JUST-CLOSED", t0 - 300, t0);  // still within the settle grace
  remember("NO-CLOSE", NAN, t0);
  remember("GONE", t0 + 30 * 86400, t0 - 2 * 86400);
  // Each market adds two counted entries, one for the lead and one for the first-seen price: 5
  // markets make 10. seen adds no counted entry.
  EXPECT_EQ(memory.entry_count(), 10u);

  // Pruning at t0 keeps LIVE, JUST-CLOSED and NO-CLOSE (6 entries). It drops CLOSED, 30 minutes
  // past its close and beyond the grace, and GONE, last seen 2 days before. A NaN close is never
  // pruned for its close time.
  memory.prune(t0);
  EXPECT_EQ(memory.entry_count(), 6u);
  EXPECT_TRUE(memory.lead_since("LIVE|YES"));
  EXPECT_TRUE(memory.lead_since("JUST-CLOSED|YES"));
  EXPECT_TRUE(memory.lead_since("NO-CLOSE|YES"));
  EXPECT_FALSE(memory.lead_since("CLOSED|YES"));
  EXPECT_FALSE(memory.lead_since("GONE|YES"));

  // A market looked at again keeps its memory; one not looked at for a day loses it.
  memory.seen("NO-CLOSE", NAN, t0 + 20 * 3600);
  // At t0+30h, LIVE was last seen 30 hours earlier and is dropped. NO-CLOSE was seen 10 hours
  // earlier and keeps both entries, so first_seen_or_store returns the stored 0.9 and ignores 0.5.
  memory.prune(t0 + 30 * 3600);
  EXPECT_TRUE(memory.lead_since("NO-CLOSE|YES"));
  EXPECT_EQ(*memory.first_seen_or_store("NO-CLOSE|YES", 0.5), 0.9);
  EXPECT_FALSE(memory.lead_since("LIVE|YES"));
  EXPECT_EQ(memory.entry_count(), 2u);
}

TEST(FavoritesMemory, PrunesByItselfAsMarketsAreLookedAt) {
  const double t0 = test_now();
  FavoritesMemory memory;
  memory.seen("CLOSED", t0 - 1800, t0);
  memory.track_lead("CLOSED|NO", true, t0);
  // seen prunes on its own only once a pass is due. At t0+60 no pass runs and the CLOSED lead
  // survives. The call at t0+700 runs a pass that removes it.
  memory.seen("CLOSED", t0 - 1800, t0 + 60);  // not yet due for a pass
  EXPECT_EQ(memory.entry_count(), 1u);
  memory.seen("OTHER", NAN, t0 + 700);
  EXPECT_EQ(memory.entry_count(), 0u);
}

}  // namespace
}  // namespace quorvane
