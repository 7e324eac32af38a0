// The Kalshi scanner's own work on one scan, as the engine's fetch(80) does it:
// 1,500 "/markets" rows as the exchange sends them (~670 KB, real field names,
// dollar texts) read, tested (sports, close time, prices, crossed book,
// spread, volume, open interest), ordered by volume, and the first 80 turned
// into Market records. No network, no logging.
//
// Prints "kalshi_scan: 1500 rows: X.XXX ms per scan (median of N) (target <= 0.3 ms: met)".
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/market_text.h"
#include "engine/model/config.h"
#include "engine/venue/kalshi/kalshi_market_rows.h"
#include "engine/venue/kalshi/kalshi_scan_rows.h"

namespace {

using namespace quorvane;
using bench::dollars;
using bench::letters;

constexpr int kRows = 1500;
constexpr int kWarmup = 20;
constexpr int kScans = 300;
constexpr int kLimit = 80;  // what the engine asks for
constexpr double kTargetMs = 0.3;
constexpr double kBeforeEveryClose = 1772323200.0;  // 2026-03-01T00:00:00Z

const char* const kLeagues[] = {"NBA", "NHL", "MLB", "NFL", "EPL", "UFC", "ATP", "WTA"};

// One row in the exchange's current shape. Every fifth row is a non-sports
// market, every ninth has a wide spread, every eleventh thin volume.
std::string market_row(int i) {
  const bool sports = i % 5 != 0;
  const std::string league = kLeagues[i % 8];
  const std::string game = letters(i, 6);
  const std::string event = sports ? fmt::format("KX{}GAME-26MAR01{}", league, game)
                                   : fmt::format("KXHIGHNY-26MAR01-{}", game);
  const std::string ticker = event + "-" + letters(i * 7, 3);
  const std::string title = sports
                                ? fmt::format("{} vs {} Winner?", letters(i, 4), letters(i + 3, 4))
                                : fmt::format("Highest temperature in NYC on Mar 1 ({})", game);
  const int bid = 20 + i % 60;
  const int ask = i % 9 == 0 ? bid + 20 : bid + 1 + i % 3;
  const int volume = i % 11 == 0 ? 120 : 500 + (i * 37) % 90000;
  return fmt::format(
      R"({{"ticker":"{t}","event_ticker":"{e}","title":"{title}",)"
      R"("subtitle":"","yes_sub_title":"{sub}",)"
      R"("close_time":"2026-03-15T03:00:00Z","status":"active",)"
      R"("yes_bid_dollars":"{yb}","yes_ask_dollars":"{ya}","no_bid_dollars":"{nb}",)"
      R"("no_ask_dollars":"{na}","last_price_dollars":"{yb}","volume_fp":"{vol}.00",)"
      R"("volume_24h_fp":"{vol}.00","open_interest_fp":"{oi}.00",)"
      R"("liquidity_dollars":"15234.5500"}})",
      fmt::arg("t", ticker), fmt::arg("e", event), fmt::arg("title", title),
      fmt::arg("sub", letters(i, 4)), fmt::arg("yb", dollars(bid)), fmt::arg("ya", dollars(ask)),
      fmt::arg("nb", dollars(100 - ask)), fmt::arg("na", dollars(100 - bid)),
      fmt::arg("vol", volume), fmt::arg("oi", 200 + i % 5000));
}

std::string market_page() {
  std::string page = R"({"markets":[)";
  for (int i = 0; i < kRows; ++i) {
    if (i) page += ',';
    page += market_row(i);
  }
  page += R"(],"cursor":"CgsI4oG6zAYQqN2KJhIpS1hOQkFHQU1FLTI2TUFSMDFCT1NOWUstTllL"})";
  return page;
}

}  // namespace

int main() {
  std::string page = market_page();
  const Config config;
  KalshiMarketPageReader reader;
  KalshiMarketSelection selection;
  std::vector<KalshiMarketRow> rows;
  std::vector<double> times;
  std::size_t kept = 0, returned = 0;
  for (int i = 0; i < kWarmup + kScans; ++i) {
    const auto start = std::chrono::steady_clock::now();
    rows.clear();
    reader.read(page, rows);
    selection.select(rows, config, kBeforeEveryClose);
    const std::vector<Market> markets = selection.markets(kLimit);
    const auto end = std::chrono::steady_clock::now();
    kept = selection.size();
    returned = markets.size();
    if (i >= kWarmup)
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  std::fprintf(stderr, "page %.0f KB, %zu rows read, %zu kept, %zu returned\n",
               page.size() / 1024.0, rows.size(), kept, returned);
  const double median = times[times.size() / 2];
  std::printf("kalshi_scan: %d rows: %.3f ms per scan (median of %zu) (target <= %.1f ms: %s)\n",
              kRows, median, times.size(), kTargetMs, median <= kTargetMs ? "met" : "MISSED");
  return 0;
}
