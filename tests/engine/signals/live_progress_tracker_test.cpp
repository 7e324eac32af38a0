// The live-progress tracker against the fake ESPN, SofaScore and exchange on
// a clock the test moves: reasons, the fetch fallbacks (client, then curl)
// with caching, rest and warnings, header sets, the exchange's tennis path
// and its caches.
#include "engine/signals/live_progress_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "tests/fakes/fake_espn.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/fake_sofascore.h"
#include "tests/support/engine_process.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

// Scoreboard paths the fake ESPN serves; the tracker asks for them relative to the configured ESPN
// origin.
constexpr const char* kAtp = "tennis/atp/scoreboard";
constexpr const char* kWta = "tennis/wta/scoreboard";
constexpr const char* kMma = "mma/ufc/scoreboard";
// The market ticker is the event ticker plus a last segment; lookups on the exchange use the part
// before that last dash.
const std::string kWtaTicker = "KXWTAMATCH-26MAR14BOGBLI-BOG";

// Builds a one-event SofaScore live list with the given first-set game counts; the tests get
// progress from the sum of these counts.
std::string sofascore_live(const std::string& home, const std::string& away, int games_home,
                           int games_away, const std::string& status = "inprogress") {
  return json{{"events", json::array({{{"homeTeam", {{"name", home}}},
                                       {"awayTeam", {{"name", away}}},
                                       {"status", {{"type", status}}},
                                       {"homeScore", {{"current", 0}, {"period1", games_home}}},
                                       {"awayScore", {{"current", 0}, {"period1", games_away}}}}})}}
      .dump();
}

// A tennis singles milestone tied to the given event ticker; extra fields such as best_of merge
// into its details.
json milestone(const std::string& id, const std::string& event,
               const json& extra = json::object()) {
  json details = {{"main_game_event_ticker", event}};
  details.update(extra);
  return {{"id", id}, {"type", "tennis_tournament_singles"}, {"details", details}};
}

// Wraps milestone details in the live_data shape the exchange returns for one milestone.
json live(const json& details) { return {{"live_data", {{"details", details}}}}; }

class Tracker : public ::testing::Test {
 protected:
  // By default the ATP board is empty, while the WTA and UFC boards are recorded fixtures, so
  // tennis questions are answered from the WTA file unless a test replaces it.
  void SetUp() override {
    espn_.set_reply(kAtp, 200, R"({"events": []})");
    espn_.set_reply(kWta, 200, read_fixture("espn/tennis_wta_events_2022_2023.json"));
    espn_.set_reply(kMma, 200, read_fixture("espn/mma_ufc_event_2022.json"));
    kalshi_ = std::make_shared<KalshiClient>(std::nullopt, std::nullopt, exchange_.base_url());
  }

  // Built on first use, so the clock lambda and host fields refer to the fakes set up for this
  // test; every later call reuses the same tracker and its caches.
  LiveProgressTracker& tracker() {
    if (!tracker_) {
      LiveProgressTracker::Options o;
      o.hosts.espn = origin_of(espn_.base_url());
      o.hosts.sofascore_api = sofa_.api_url();
      o.hosts.sofascore_web = sofa_.web_url();
      // The tracker reads time only through this lambda, so moving now_ is how tests expire caches
      // and rest periods.
      o.clock = [this] { return now_; };
      o.kalshi_get = [this](const std::string& path, const KalshiTennisFeed::QueryList& query) {
        return kalshi_->get(path, query, false);
      };
      tracker_ = std::make_unique<LiveProgressTracker>(o);
    }
    return *tracker_;
  }

  ProgressReading ask(const std::string& category, const std::string& question,
                      const std::string& ticker) {
    return tracker().progress_with_reason(category, question, ticker);
  }

  // Every tennis feed but the exchange's down everywhere.
  void tennis_down() {
    espn_.set_reply(kAtp, 503, R"({"error": "down"})");
    espn_.set_reply(kWta, 503, R"({"error": "down"})");
    sofa_.set_reply(SofascoreHost::kApi, 403, R"({"error": {"code": 403}})");
    sofa_.set_reply(SofascoreHost::kWeb, 500, "oops");
  }

  FakeEspn espn_;
  FakeSofascore sofa_;
  FakeExchange exchange_;
  std::shared_ptr<KalshiClient> kalshi_;
  // Start time in seconds for the movable clock; tests move it forward only.
  double now_ = 1'800'000'000.0;
  std::unique_ptr<LiveProgressTracker> tracker_;
};

TEST_F(Tracker, OtherCategoriesAreUnsupported) {
  const ProgressReading r = ask("golf", "Will Scheffler win?", "KXPGA-26MAR14-SCH");
  // An unsupported category answers at once with a reason and asks no feed.
  EXPECT_FALSE(r.progress.has_value());
  EXPECT_EQ(r.reason, "unsupported_category");
  EXPECT_TRUE(espn_.requests().empty());
}

TEST_F(Tracker, CombatReasons) {
  const std::string t = "KXUFCFIGHT-22DEC17";
  ProgressReading r = ask("combat", "Will Alex Caceres beat Julian Erosa?", t);
  ASSERT_TRUE(r.progress.has_value());
  // Progress is elapsed fight time over the total: 2 minutes 27 seconds of 15 minutes.
  EXPECT_NEAR(*r.progress, (2.0 + 27.0 / 60.0) / 15.0, 1e-9);
  EXPECT_EQ(r.reason, "");
  // Finished and scheduled fights report the feed state in the reason; a name not on the card
  // gives no_feed_match.
  EXPECT_EQ(ask("combat", "Morozov vs Newson", t).reason, "feed_state(post)");
  EXPECT_EQ(ask("combat", "Bobby Green vs Drew Dober", t).reason, "feed_state(pre)");
  EXPECT_EQ(ask("combat", "Jones vs Aspinall", t).reason, "no_feed_match");
  // All five questions are answered from one cached read of the card.
  EXPECT_EQ(espn_.request_count(kMma), 1);  // one read for all

  // The same card listed twice: two candidates.
  json card = json::parse(read_fixture("espn/mma_ufc_event_2022.json"));
  // Duplicating the first event makes the same fighters match twice, so the tracker refuses to
  // pick one.
  card["events"].push_back(card["events"][0]);
  espn_.set_reply(kMma, 200, card.dump());
  // Moving the clock by the cache lifetime forces a fresh read of the changed card.
  now_ += FeedFetcher::kCacheTtl;
  EXPECT_EQ(ask("combat", "Alex Caceres vs Julian Erosa", t).reason, "ambiguous_feed_match");

  // A failing read with no cached answer left gives feed_down.
  espn_.set_reply(kMma, 502, "{}");
  now_ += FeedFetcher::kCacheTtl;
  EXPECT_EQ(ask("combat", "Alex Caceres vs Julian Erosa", t).reason, "feed_down");
}

TEST_F(Tracker, TennisFromTheRealWtaBoard) {
  const ProgressReading live = ask("tennis", "Will Ana Bogdan beat Anna Blinkova?", kWtaTicker);
  ASSERT_TRUE(live.progress.has_value());
  // Progress is games played over a total: 5 of 22 for this match.
  EXPECT_NEAR(*live.progress, 5.0 / 22.0, 1e-9);
  // A finished match: nothing from any feed, and the feeds are healthy.
  const ProgressReading done =
      ask("tennis", "Will Jana Fett beat Joanna Garland?", "KXWTAMATCH-26MAR14FETGAR-FET");
  EXPECT_FALSE(done.progress.has_value());
  EXPECT_EQ(done.reason, "no_feed_match");
}

// A feed failing everywhere is asked once per transport and address, then
// rests for 90 seconds with one warning; a good answer is reused 45 seconds.
TEST_F(Tracker, FailedFeedsRestAndGoodOnesAreReused) {
  espn_.set_reply(kMma, 503, R"({"error": "down"})");
  LogCapture warnings(log_liveprogress());
  EXPECT_EQ(ask("combat", "Caceres vs Erosa", "KXUFCFIGHT-22DEC17").reason, "feed_down");
  // One failure costs two requests, one by the HTTP client and one by curl; the missing second
  // client is reported without a request.
  EXPECT_EQ(espn_.request_count(kMma), 2);  // the HTTP client, then curl
  now_ += 60;
  // Within the 90-second rest the feed is not asked, and no second warning is written.
  EXPECT_EQ(ask("combat", "Caceres vs Erosa", "KXUFCFIGHT-22DEC17").reason, "feed_down");
  EXPECT_EQ(espn_.request_count(kMma), 2);
  EXPECT_EQ(warnings.count_containing("[LIVE-PROGRESS] combat feed: "), 1) << warnings.dump();
  const std::vector<std::string> lines = warnings.lines();
  ASSERT_FALSE(lines.empty());
  // The warning joins each transport's result with " | " in the order tried.
  EXPECT_NE(lines[0].find("http_status: HTTP 503 | second client: no data (this engine carries no "
                          "second HTTP client) | curl: no data (non-2xx, timeout, or bad JSON)"),
            std::string::npos)
      << lines[0];

  now_ += 31;  // 91 seconds after the failure: asked again, and now it answers
  espn_.set_reply(kMma, 200, read_fixture("espn/mma_ufc_event_2022.json"));
  EXPECT_TRUE(ask("combat", "Caceres vs Erosa", "KXUFCFIGHT-22DEC17").progress.has_value());
  EXPECT_EQ(espn_.request_count(kMma), 3);
  // 44 seconds after the good answer it is still cached, so no request is made; at 46 seconds the
  // cache has expired.
  now_ += 44;
  ask("combat", "Caceres vs Erosa", "KXUFCFIGHT-22DEC17");
  EXPECT_EQ(espn_.request_count(kMma), 3);
  now_ += 2;
  ask("combat", "Caceres vs Erosa", "KXUFCFIGHT-22DEC17");
  EXPECT_EQ(espn_.request_count(kMma), 4);
}

// The second address is asked when the first fails; curl gets the same headers.
TEST_F(Tracker, HeaderSetsByAddress) {
  espn_.set_reply(kWta, 200, R"({"events": []})");
  sofa_.set_reply(SofascoreHost::kApi, 403, R"({"error": {"code": 403}})");
  // ESPN has no match and the SofaScore API refuses, so the web address supplies the figure: 3 + 2
  // = 5 games of 22.
  sofa_.set_reply(SofascoreHost::kWeb, 200, sofascore_live("Bogdan A.", "Blinkova A.", 3, 2));
  const ProgressReading r = ask("tennis", "Will Ana Bogdan beat Anna Blinkova?", kWtaTicker);
  ASSERT_TRUE(r.progress.has_value());
  EXPECT_NEAR(*r.progress, 5.0 / 22.0, 1e-9);

  ASSERT_EQ(espn_.request_count(kWta), 1);
  for (const FakeEspnRequest& e : espn_.requests()) {
    EXPECT_EQ(e.header("User-Agent").value_or("").rfind("libcurl/", 0), 0u) << e.path;
    EXPECT_EQ(e.header("Accept"), "*/*");
    EXPECT_FALSE(e.header("Accept-Language").has_value());
    EXPECT_FALSE(e.header("Referer").has_value());
  }
  const auto asked = sofa_.requests();
  // The API fails on both transports before the web address is tried; the web client succeeds, so
  // curl is not used there.
  ASSERT_EQ(asked.size(), 3u);  // API: client and curl; web: client
  EXPECT_EQ(asked[0].host, SofascoreHost::kApi);
  EXPECT_EQ(asked[1].host, SofascoreHost::kApi);
  EXPECT_EQ(asked[2].host, SofascoreHost::kWeb);
  for (const FakeSofascoreRequest& s : asked) {
    EXPECT_EQ(s.path, FakeSofascore::kLivePath);
    // Both SofaScore addresses, and curl as well as the client, carry the same browser-like header
    // set.
    EXPECT_EQ(s.header("User-Agent").value_or("").rfind("Mozilla/5.0 (Macintosh;", 0), 0u);
    EXPECT_EQ(s.header("Accept"), "*/*");
    EXPECT_EQ(s.header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(s.header("Referer"), sofa_.web_url() + "/");
    EXPECT_EQ(s.header("Origin"), sofa_.web_url());
  }
}

TEST_F(Tracker, FeedDownOnlyWhenEveryTennisFeedFailed) {
  tennis_down();
  // With ESPN, both SofaScore addresses and the exchange all failing, the reason is feed_down.
  exchange_.fail_next("/milestones", 100, 500);
  EXPECT_EQ(ask("tennis", "Will Ana Bogdan beat Anna Blinkova?", kWtaTicker).reason, "feed_down");

  // SofaScore answers (without the match): not every feed failed.
  now_ += FeedFetcher::kFailTtl;
  sofa_.set_reply(SofascoreHost::kApi, 200, R"({"events": []})");
  EXPECT_EQ(ask("tennis", "Will Ana Bogdan beat Anna Blinkova?", kWtaTicker).reason,
            "no_feed_match");
}

// The same player in two ESPN matches gives no ESPN figure; the exchange
// and then SofaScore are asked.
TEST_F(Tracker, AnAmbiguousEspnBoardFallsThroughToTheOtherFeeds) {
  json board = json::parse(read_fixture("espn/tennis_wta_events_2022_2023.json"));
  board["events"].push_back(board["events"][0]);
  espn_.set_reply(kWta, 200, board.dump());
  sofa_.set_reply(SofascoreHost::kApi, 200, sofascore_live("Ana Bogdan", "Anna Blinkova", 4, 4));
  const ProgressReading r = ask("tennis", "Will Ana Bogdan beat Anna Blinkova?", kWtaTicker);
  ASSERT_TRUE(r.progress.has_value());
  // The ambiguous ESPN result gives no figure, so the SofaScore count of 4 + 4 = 8 games of 22 is
  // used.
  EXPECT_NEAR(*r.progress, 8.0 / 22.0, 1e-9);
  const auto lookups = exchange_.requests("/milestones");
  ASSERT_FALSE(lookups.empty());
  // The exchange was asked before SofaScore, with the ticker minus its last segment as the event.
  EXPECT_EQ(lookups[0].param("related_event_ticker"), "KXWTAMATCH-26MAR14BOGBLI");
}

TEST_F(Tracker, ExchangeTennisByEventTicker) {
  espn_.set_reply(kWta, 200, R"({"events": []})");
  const std::string event = "KXWTAMATCH-26MAR14BOGBLI";
  // A best-of-five milestone; the set scores 6, 2, 3 and 1 give 12 games played.
  exchange_.set_milestones(json::array({milestone("m-1", event, {{"best_of", "5"}})}));
  exchange_.set_live_data(
      "m-1", live({{"status", "live"},
                   {"competitor1_round_scores", json::array({{{"score", 6}}, {{"score", 2}}})},
                   {"competitor2_round_scores", json::array({{{"score", 3}}, {{"score", 1}}})}}));
  const ProgressReading r = ask("tennis", "Who wins?", kWtaTicker);
  ASSERT_TRUE(r.progress.has_value());
  // With best of five the total becomes 36 instead of 22.
  EXPECT_NEAR(*r.progress, 12.0 / 36.0, 1e-9);  // best of five
  const auto lookups = exchange_.requests("/milestones");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].param("related_event_ticker"), event);
  EXPECT_EQ(lookups[0].param("limit"), "20");
  EXPECT_EQ(lookups[0].signature, SignatureCheck::kUnsigned);
  // The exchange answered, so SofaScore is never asked.
  EXPECT_EQ(sofa_.requests().size(), 0u);

  // Live details are kept 15 seconds, the milestone six hours.
  now_ += 10;
  ask("tennis", "Who wins?", kWtaTicker);
  EXPECT_EQ(exchange_.request_count("/live_data/milestone/m-1"), 1);
  now_ += 6;
  ask("tennis", "Who wins?", kWtaTicker);
  EXPECT_EQ(exchange_.request_count("/live_data/milestone/m-1"), 2);
  EXPECT_EQ(exchange_.request_count("/milestones"), 1);
}

// A milestone without live data (404) is a healthy answer without a figure;
// any other failure rests the exchange for 30 seconds.
TEST_F(Tracker, ExchangeTennis404IsHealthyAndFailuresRest) {
  espn_.set_reply(kWta, 200, R"({"events": []})");
  // No live data is set for this milestone, so its fetch fails with 404, which counts as a healthy
  // answer with no figure.
  exchange_.set_milestones(json::array({milestone("m-2", "KXWTAMATCH-26MAR14BOGBLI")}));
  ProgressReading r = ask("tennis", "Who wins?", kWtaTicker);
  EXPECT_FALSE(r.progress.has_value());
  EXPECT_EQ(r.reason, "no_feed_match");
  EXPECT_EQ(exchange_.request_count("/live_data/milestone/m-2"), 1);

  // One failed lookup for a new ticker writes one warning and starts a 30-second rest.
  exchange_.fail_next("/milestones", 1, 500);
  LogCapture warnings(log_liveprogress());
  r = ask("tennis", "Who wins?", "KXWTAMATCH-26MAR14AAABBB-AAA");
  EXPECT_FALSE(r.progress.has_value());
  EXPECT_EQ(warnings.count_containing("[LIVE-PROGRESS] tennis_kalshi feed: http_status: "), 1)
      << warnings.dump();
  const std::size_t calls = exchange_.requests().size();
  // A third ticker 29 seconds later adds no exchange requests; 2 seconds after that the rest is
  // over.
  now_ += 29;
  ask("tennis", "Who wins?", "KXWTAMATCH-26MAR14CCCDDD-CCC");
  EXPECT_EQ(exchange_.requests().size(), calls);  // resting
  now_ += 2;
  ask("tennis", "Who wins?", "KXWTAMATCH-26MAR14CCCDDD-CCC");
  EXPECT_GT(exchange_.requests().size(), calls);
}

// An event the lookup does not list is searched among the recent tennis
// milestones (every page); the finding that there is none is kept five minutes.
TEST(KalshiTennisFeedTest, RecentMilestonesAreWalkedAndNoneIsRemembered) {
  double now = 1'800'000'000.0;
  // The fetcher only supplies the clock and the fail bookkeeping here; the exchange calls go
  // through the lambda below.
  FeedFetcher fetcher(FeedHosts{"http://127.0.0.1:9", "", ""}, [&] { return now; });
  std::vector<KalshiTennisFeed::QueryList> walks;
  int lookups = 0;
  KalshiTennisFeed feed(
      fetcher, [&](const std::string& path, const KalshiTennisFeed::QueryList& q) -> json {
        // Any non-lookup path is the live-data fetch, which always shows one set score of 3.
        if (path != "/milestones")
          return live(
              {{"status", "live"}, {"competitor1_round_scores", json::array({{{"score", 3}}})}});
        bool walk = false;
        std::string cursor;
        for (const auto& [k, v] : q) {
          if (k == "category") walk = true;
          if (k == "cursor") cursor = v;
        }
        // A query without "category" is the direct lookup by event, which always finds nothing, so
        // the feed must walk the recent milestones.
        if (!walk) {
          ++lookups;
          return {{"milestones", json::array()}};
        }
        walks.push_back(q);
        // The first page mixes a football milestone and an unrelated tennis one and hands back a
        // cursor; the second page holds the wanted event with best of five and an empty cursor,
        // which ends the walk.
        if (cursor.empty())
          return {{"milestones", json::array({{{"id", "f1"}, {"type", "football_game"}},
                                              milestone("t1", "KXATPMATCH-26MAR14OTHER")})},
                  {"cursor", "page2"}};
        return {{"milestones",
                 json::array({milestone("t2", "KXATPMATCH-26MAR14SINNER", {{"best_of", 5}})})},
                {"cursor", ""}};
      });
  const auto figure = feed.progress("KXATPMATCH-26MAR14SINNER-SIN");
  ASSERT_TRUE(figure.has_value());
  // 3 games of the best-of-five total 36.
  EXPECT_NEAR(*figure, 3.0 / 36.0, 1e-9);
  ASSERT_EQ(walks.size(), 2u);
  // The first page asks for 500 sports milestones starting no earlier than now minus the recent
  // window; later pages add the cursor as the last parameter.
  const KalshiTennisFeed::QueryList first = {
      {"limit", "500"},
      {"category", "Sports"},
      {"minimum_start_date", url_encode(utc_iso_text(now - KalshiTennisFeed::kRecentWindow))}};
  EXPECT_EQ(walks[0], first);
  EXPECT_EQ(walks[1].back(), (std::pair<std::string, std::string>{"cursor", "page2"}));

  // No milestone at all: remembered for five minutes (the walk too).
  EXPECT_FALSE(feed.progress("KXATPMATCH-26MAR14NOBODY-NOB").has_value());
  EXPECT_EQ(lookups, 2);
  // At 299 seconds the finding of no milestone is still cached, so neither a lookup nor a walk
  // happens.
  now += 299;
  feed.progress("KXATPMATCH-26MAR14NOBODY-NOB");
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(walks.size(), 2u);
  // Past five minutes both expire: one lookup and a two-page walk run again.
  now += 2;
  feed.progress("KXATPMATCH-26MAR14NOBODY-NOB");
  EXPECT_EQ(lookups, 3);
  EXPECT_EQ(walks.size(), 4u);
}

// Milestone ids go into the path as one encoded segment; expired cache
// entries are dropped instead of kept for ever.
TEST(KalshiTennisFeedTest, EncodesTheIdAndDropsExpiredEntries) {
  double now = 1'800'000'000.0;
  FeedFetcher fetcher(FeedHosts{"http://127.0.0.1:9", "", ""}, [&] { return now; });
  std::vector<std::string> paths;
  KalshiTennisFeed feed(
      fetcher, [&](const std::string& path, const KalshiTennisFeed::QueryList& q) {
        paths.push_back(path);
        if (path == "/milestones") {
          std::string event;
          for (const auto& [k, v] : q)
            if (k == "related_event_ticker") event = v;
          // The id holds a blank and a slash, so both must be percent-encoded to keep it one path
          // segment.
          return json{{"milestones", json::array({milestone("m 1/" + event, event)})}};
        }
        return live({{"status", "live"}});
      });
  for (int i = 0; i < 50; ++i) feed.progress("KXATPMATCH-26MAR14P" + std::to_string(i) + "-X");
  ASSERT_FALSE(paths.empty());
  // paths[0] is the lookup, paths[1] the live fetch for the first ticker.
  EXPECT_EQ(paths[1], "/live_data/milestone/m%201%2FKXATPMATCH-26MAR14P0");
  EXPECT_EQ(feed.cached_milestones(), 50u);
  EXPECT_EQ(feed.cached_live_details(), 50u);
  // After the milestone lifetime has passed, the next call drops every expired entry, leaving only
  // the new ticker in each cache.
  now += KalshiTennisFeed::kMilestoneTtl + 1;
  feed.progress("KXATPMATCH-26MAR14NEW-X");
  EXPECT_EQ(feed.cached_milestones(), 1u);
  EXPECT_EQ(feed.cached_live_details(), 1u);
}

}  // namespace
}  // namespace quorvane::testing
