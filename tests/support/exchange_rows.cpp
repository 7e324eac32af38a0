/*
 * Builds the JSON rows a fake exchange serves from small structs with defaults, writing every
 * number as fixed-point text the way the exchange sends it. market_rows, series_rows and
 * position_row each wrap one kind of row. game_market and hockey_games make ready MarketRow
 * values, which market_row then turns into JSON.
 */
#include "tests/support/exchange_rows.h"

#include <cstdio>

#include "engine/base/clock.h"

namespace quorvane::testing {

namespace {

using nlohmann::json;

std::string fixed(double value, int decimals) {
  char text[48];
  // %.*f takes its precision from decimals: fixed(0.9, 4) gives "0.9000" and fixed(9000, 2) gives
  // "9000.00".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::string dollars(double price) { return fixed(price, 4); }

json market_row(const MarketRow& m) {
  json row = {{"ticker", m.ticker},
              {"event_ticker", m.ticker.substr(0, m.ticker.rfind('-'))},
              {"status", m.status},
              {"title", m.title.empty() ? m.ticker + " Winner?" : m.title},
              {"yes_ask_dollars", dollars(m.yes_ask)},
              {"yes_bid_dollars", dollars(m.yes_bid)},
              {"volume_24h_fp", fixed(m.volume, 2)},
              {"open_interest_fp", fixed(m.open_interest, 2)}};
  if (!m.yes_only) {
    // Unless given, the NO leg mirrors the YES book: with the defaults 0.90 / 0.89, the NO ask is
    // 1 - 0.89 = "0.1100" and the NO bid is 1 - 0.90 = "0.1000".
    row["no_ask_dollars"] = dollars(m.no_ask.value_or(1.0 - m.yes_bid));
    row["no_bid_dollars"] = dollars(m.no_bid.value_or(1.0 - m.yes_ask));
  }
  if (!m.close_time.empty()) row["close_time"] = m.close_time;
  if (!m.yes_sub_title.empty()) row["yes_sub_title"] = m.yes_sub_title;
  // update overwrites keys already set, so extra can replace any field above as well as add new
  // ones.
  row.update(m.extra);
  return row;
}

json market_rows(const std::vector<MarketRow>& markets) {
  json rows = json::array();
  for (const MarketRow& m : markets) rows.push_back(market_row(m));
  return rows;
}

MarketRow game_market(const std::string& teams, const std::string& team,
                      const std::string& series) {
  // The first three characters are the away side and the rest the home side: "BOSNYR" gives BOS
  // and NYR.
  const std::string first = teams.substr(0, 3);
  const std::string second = teams.substr(3);
  return {.ticker = series + "-26MAR01" + teams + "-" + (team.empty() ? first : team),
          .title = first + " at " + second + " Winner?"};
}

std::vector<MarketRow> hockey_games(int count) {
  std::vector<MarketRow> games;
  double volume = 9000;
  for (const char* teams : {"BOSNYR", "TORMTL", "CHIDET", "PITPHI", "SEAVAN"}) {
    // The size is checked before each push, so a count of 0 gives no games and any count above
    // five gives all five.
    if (static_cast<int>(games.size()) == count) break;
    games.push_back(game_market(teams));
    games.back().volume = volume;
    volume -= 1000;
  }
  return games;
}

std::string time_in(std::chrono::seconds from_now) {
  return utc_iso_text(now_seconds() + static_cast<double>(from_now.count()));
}

json series_rows(const std::vector<SeriesRow>& series) {
  json rows = json::array();
  for (const SeriesRow& s : series) {
    json row = {{"ticker", s.ticker}, {"category", s.category}};
    if (!s.title.empty()) row["title"] = s.title;
    rows.push_back(row);
  }
  return rows;
}

json position_row(const std::string& ticker, double contracts, double cost) {
  return {{"ticker", ticker},
          {"position_fp", fixed(contracts, 2)},
          {"market_exposure_dollars", fixed(cost, 4)}};
}

}  // namespace quorvane::testing
