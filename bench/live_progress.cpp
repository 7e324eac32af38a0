// CPU time of the live-progress look-ups of one tick: 80 tennis markets
// against cached ESPN tennis boards holding 300 matches (30 tournaments of
// 10 matches, 80 of them live), the boards served once by the in-process fake
// ESPN and then kept. Also the tick right after the cache expires, which reads
// the boards again and rebuilds them.
//
// Prints "live_progress: X.XXX ms per tick of 80 markets (median of N, cached boards of 300
// matches, M with a figure); after a refresh Y.YYY ms".
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/signals/live_progress_tracker.h"
#include "tests/fakes/fake_espn.h"

namespace {

using namespace quorvane;
using nlohmann::json;

// The 300 matches on the board are 30 tournaments of 10; the first 80 of them are live and are the
// ones the 80 markets ask about.
constexpr int kTournaments = 30;
constexpr int kMatchesEach = 10;
constexpr int kMarkets = 80;
constexpr int kWarmup = 5;
constexpr int kTicks = 100;
constexpr int kRefreshTicks = 20;

// Reads only the calling thread's CPU clock, so time spent waiting and work done on any other
// thread are not counted.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Distinct, name-like words: "Bakoreni", "Dumalisa", ...
std::string word(int n, int syllables) {
  static const char* kConsonants = "bdfgklmnprstvz";
  static const char* kVowels = "aeiou";
  std::string out;
  for (int i = 0; i < syllables; ++i) {
    out += kConsonants[n % 14];
    n /= 14;
    out += kVowels[n % 5];
    n /= 5;
  }
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

struct Player {
  std::string first, last;
  std::string name() const { return first + " " + last; }
};

// Player i always gets the same two names, so the board built here and the questions built in main
// name the same people.
Player player(int i) { return {word(i * 7 + 3, 2), word(i * 7919 + 11, 4)}; }

json competitor(const Player& p, std::vector<int> sets) {
  json lines = json::array();
  for (int s : sets) lines.push_back({{"value", static_cast<double>(s)}, {"winner", false}});
  return {{"id", std::to_string(p.last.size())},
          {"type", "athlete"},
          {"order", 1},
          {"winner", false},
          {"athlete",
           {{"guid", "0"},
            {"displayName", p.name()},
            {"shortName", p.first.substr(0, 1) + ". " + p.last},
            {"flag", {{"href", "https://a.espncdn.com/i/teamlogos/countries/500/usa.png"}}}}},
          {"linescores", lines}};
}

// A live match is in state "in", period 2, not completed. Any other match is "post", "Final",
// period 3. The first player's set scores are {6, i % 5} and the second's are {4, i % 3}.
json competition(int i, bool live) {
  const Player a = player(2 * i);
  const Player b = player(2 * i + 1);
  const std::string state = live ? "in" : "post";
  return {{"id", std::to_string(100000 + i)},
          {"date", "2026-03-14T10:00Z"},
          {"type", {{"id", "1"}, {"abbreviation", "RD32"}}},
          {"status",
           {{"clock", 0},
            {"period", live ? 2 : 3},
            {"type",
             {{"id", live ? "2" : "3"},
              {"state", state},
              {"completed", !live},
              {"description", live ? "In Progress" : "Final"}}}}},
          {"competitors", json::array({competitor(a, {6, i % 5}), competitor(b, {4, i % 3})})}};
}

// n runs across all the tournaments, so n < kMarkets marks competitions 0 to 79 as live. Those are
// the first eight tournaments.
std::string board() {
  json events = json::array();
  int n = 0;
  for (int t = 0; t < kTournaments; ++t) {
    json competitions = json::array();
    for (int m = 0; m < kMatchesEach; ++m, ++n)
      competitions.push_back(competition(n, n < kMarkets));
    events.push_back({{"id", std::to_string(t)},
                      {"name", "Open " + word(t, 3)},
                      {"status", {{"type", {{"state", "in"}}}}},
                      {"groupings", json::array({{{"grouping", {{"displayName", "Singles"}}},
                                                  {"competitions", competitions}}})}});
  }
  return json{{"events", events}}.dump();
}

// substr(0, 3) also accepts a name shorter than three letters.
std::string upper3(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 3))
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Takes the vector by value, so sorting it leaves the caller's samples in their order. For an even
// count it returns the upper middle value: of 100 samples, the one at index 50.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testing::FakeEspn espn;
  const std::string text = board();
  espn.set_reply("tennis/wta/scoreboard", 200, text);
  // The ATP board has no events, so every figure found has to come from the WTA board.
  espn.set_reply("tennis/atp/scoreboard", 200, R"({"events": []})");

  struct Ask {
    std::string question, ticker;
  };
  std::vector<Ask> asks;
  // Market i asks about players 2i and 2i+1, exactly the pair of competition i, which is live.
  for (int i = 0; i < kMarkets; ++i) {
    const Player a = player(2 * i);
    const Player b = player(2 * i + 1);
    asks.push_back({"Will " + a.name() + " beat " + b.name() + "?",
                    "KXWTAMATCH-26MAR14" + upper3(a.last) + upper3(b.last) + "-" + upper3(a.last)});
  }

  double now = 1'800'000'000.0;
  LiveProgressTracker::Options options;
  options.hosts.espn = origin_of(espn.base_url());
  options.hosts.sofascore_api = "http://127.0.0.1:9";
  options.hosts.sofascore_web = "http://127.0.0.1:9";
  // The clock reads `now` by reference, so moving `now` later in main changes the time the tracker
  // sees.
  options.clock = [&] { return now; };
  // Milestone look-ups are answered at once with an empty list, without any request.
  options.kalshi_get = [](const std::string&, const KalshiTennisFeed::QueryList&) {
    return json{{"milestones", json::array()}};
  };
  LiveProgressTracker tracker(options);

  // From here on, anything written to standard error goes nowhere; the result line goes to
  // standard output.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;

  int found = 0;
  auto tick = [&] {
    // `found` is reset on every tick, so after a loop it holds the count from that loop's last
    // tick.
    found = 0;
    for (const Ask& a : asks)
      if (tracker.progress_with_reason("tennis", a.question, a.ticker).progress) ++found;
  };

  std::vector<double> cached;
  for (int round = 0; round < kWarmup + kTicks; ++round) {
    const double start = thread_cpu_ms();
    tick();
    const double spent = thread_cpu_ms() - start;
    // The warm-up rounds include the first tick, which has to fetch and build the boards, so they
    // are left out of the cached figure.
    if (round >= kWarmup) cached.push_back(spent);
  }
  // Saved here because the refresh loop below overwrites `found`.
  const int cached_found = found;

  std::vector<double> refreshed;
  for (int round = 0; round < kRefreshTicks; ++round) {
    // Moving the clock past FeedFetcher::kCacheTtl before each of these ticks means each one
    // starts with an expired cache.
    now += FeedFetcher::kCacheTtl + 1;
    const double start = thread_cpu_ms();
    tick();
    refreshed.push_back(thread_cpu_ms() - start);
  }

  std::printf(
      "live_progress: %.3f ms per tick of %d markets (median of %zu, cached boards of %d "
      "matches, %d with a figure); after a refresh %.3f ms (board text %zu KB)\n",
      median(cached), kMarkets, cached.size(), kTournaments * kMatchesEach, cached_found,
      median(refreshed), text.size() / 1024);
  return 0;
}
