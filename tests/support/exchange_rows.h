// Rows the fake exchange serves, made from a few named values instead of JSON
// written out in each test: markets of the listing (quotes, volume, close
// time), the series they belong to, and positions of the account.
//
//   fake.set_series(series_rows({{"KXNHLGAME", "NHL Game"}}));
//   fake.set_markets("KXNHLGAME", market_rows({game_market("BOSNYR"),
//                                              {.ticker = "KXNHLGAME-26MAR01TORMTL-TOR",
//                                               .yes_ask = 0.56, .yes_bid = 0.54}}));
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

// One market of GET /markets. Prices go out as "0.9000", volume and open
// interest as "9000.00", the exchange's own forms.
struct MarketRow {
  std::string ticker = "";  // its event_ticker is the ticker up to the last '-'
  std::string title = "";   // "" : "<ticker> Winner?"
  double yes_ask = 0.90;
  double yes_bid = 0.89;
  // The NO leg mirrors the YES quotes (ask 1 - YES bid, bid 1 - YES ask)
  // unless given; `yes_only` leaves it out, as for a market near certainty
  // whose NO leg the scanner would drop as too wide.
  std::optional<double> no_ask = std::nullopt;
  std::optional<double> no_bid = std::nullopt;
  bool yes_only = false;
  double volume = 9000;  // volume_24h_fp: the scan goes by falling volume
  double open_interest = 900;
  std::string close_time = "";     // as sent (time_in() for a real one); "" : none
  std::string yes_sub_title = "";  // the team the YES leg backs; "" : none
  std::string status = "active";
  nlohmann::json extra = nlohmann::json::object();  // further fields, laid over the row
};

nlohmann::json market_row(const MarketRow& market);
nlohmann::json market_rows(const std::vector<MarketRow>& markets);

// The market of one side of a game on 1 March 2026: game_market("BOSNYR") is
// "KXNHLGAME-26MAR01BOSNYR-BOS", titled "BOS at NYR Winner?"; `team` names
// the side the YES leg backs (game_market("BOSNYR", "NYR") is "...-NYR").
MarketRow game_market(const std::string& teams, const std::string& team = "",
                      const std::string& series = "KXNHLGAME");

// The first `count` (up to five) of BOSNYR, TORMTL, CHIDET, PITPHI and SEAVAN
// in KXNHLGAME, by falling volume (9000, 8000, ...), each at 0.90 / 0.89.
std::vector<MarketRow> hockey_games(int count = 5);

// An exchange time `from_now` away, as close_time and settled_time carry it
// ("2026-03-01T18:00:00Z").
std::string time_in(std::chrono::seconds from_now);

// One series of GET /series.
struct SeriesRow {
  std::string ticker = "";
  std::string title = "";  // "" : none
  std::string category = "Sports";
};

nlohmann::json series_rows(const std::vector<SeriesRow>& series);

// A price as the exchange sends it: "0.9000".
std::string dollars(double price);

// A row of GET /portfolio/positions: `contracts` above zero are YES, below NO.
nlohmann::json position_row(const std::string& ticker, double contracts, double cost);

}  // namespace quorvane::testing
