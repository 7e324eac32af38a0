// Plain records the engine moves between its parts: markets, signals,
// positions and the ledger.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvane {

// One tradable market as a venue scanner delivers it.
struct Market {
  std::string condition_id;  // Kalshi market ticker or Polymarket condition id
  std::string question;
  std::string token_id_yes;  // Kalshi: "{ticker}|YES"
  std::string token_id_no;   // Kalshi: "{ticker}|NO"
  double yes_price = 0.0;    // price to buy YES now
  double no_price = 0.0;     // price to buy NO now
  double volume_24h = 0.0;
  double liquidity = 0.0;  // Kalshi: open interest
  std::string end_date;    // ISO-8601 close time, or empty
  std::string category;    // Kalshi: series ticker
  std::string event_slug;  // Kalshi: event ticker
  bool active = true;
  double yes_bid = 0.0;
  double no_bid = 0.0;
  std::string yes_subtitle;  // Kalshi: the outcome the YES side backs ("Oklahoma City"), or empty
};

// One trade idea from the signal model.
struct Signal {
  Market market;
  std::string side;  // "YES" or "NO"
  double edge = 0.0;
  double raw_edge = 0.0;
  double score = 0.0;
  std::string confidence;  // "HIGH", "MED" or "LOW"
  double kelly_fraction = 0.0;
  double entry_price = 0.0;
  double fair_price = 0.0;
  std::string source;
  std::string rationale;
};

// One open position of the ledger.
struct Position {
  std::string market_id;
  std::string question;
  std::string token_id;
  std::string side;
  double entry_price = 0.0;
  double shares = 0.0;
  double cost = 0.0;  // shares x entry price, without fees
  double entry_time = 0.0;
  std::string order_id;
  std::string source;
  double fair_price = 0.0;
  long long signal_id = 0;
  double last_seen_ts = 0.0;
  int missing_reconcile_count = 0;
  double entry_fee = 0.0;
  double last_price = 0.0;
  double last_price_ts = 0.0;
  // In memory only: last public-result check (paper settlement).
  double last_result_check_ts = 0.0;
  // In memory only: profit already booked from earlier partial sells.
  double partial_realized_pnl = 0.0;
  // In memory only: contracts already sold by those partial sells.
  double partial_sold_shares = 0.0;
};

// The ledger.
struct BotState {
  double balance = 100.0;
  std::vector<Position> positions;
  double bank = 0.0;
  int harvests = 0;
  int total_trades = 0;
  int wins = 0;
  int losses = 0;
  double realized_pnl = 0.0;
  std::map<std::string, double, std::less<>> cooldowns;       // market id -> no entry until
  std::map<std::string, int, std::less<>> entries_by_market;  // game key -> entries made

  double position_cost() const;
  double total() const { return balance + position_cost(); }
  double grand_total() const { return bank + total(); }
  double win_rate() const;   // wins / (wins + losses), 0 when none
  double per_trade() const;  // realized_pnl / total_trades, 0 when none
};

// The ledger's sums, computed in one place for /status, the state file, the
// status block and the final report (money not rounded).
struct LedgerFigures {
  double balance = 0.0;
  double bank = 0.0;
  double position_cost = 0.0;   // summed cost of the open positions
  double position_value = 0.0;  // shares x last price (entry price while none is known)
  double total = 0.0;           // balance + position cost
  double grand_total = 0.0;     // bank + total
  double realized_pnl = 0.0;
  double win_rate = 0.0;   // wins / (wins + losses), 0 when none
  double per_trade = 0.0;  // realised P&L / total trades, 0 when none
  int open_positions = 0;
  int wins = 0;
  int losses = 0;
  int total_trades = 0;
  int harvests = 0;
};
LedgerFigures ledger_figures(const BotState& state);

// Kalshi taker fee in dollars for one order leg: 0.07 x contracts x p x (1-p),
// in cents, rounded to 6 places and then up to the next whole cent; finite
// for every finite count (past 2^53 cents there is no fraction to round).
double kalshi_taker_fee(double contracts, double price);

// Rounds to `places` decimals, halves to the even neighbour of the scaled value.
double round_to(double value, int places);

}  // namespace quorvane
