/*
 * Implements the scripted test doubles for the venue scanner, the executor and the signal source,
 * plus helpers that build markets, signals and positions in the shapes the engine books. Each fake
 * records the calls it receives. It answers from scripted queues or maps before it falls back to a
 * fixed default. FakeEngine creates the fakes and hands them to the engine, keeping raw pointers
 * to the scanner and the signal source, and it touches the engine's ledger only under the ledger
 * mutex.
 */
#include "tests/support/fake_venue.h"

#include <cmath>
#include <stdexcept>

namespace quorvane::testing {

Market kalshi_market(const std::string& ticker, double yes_ask, double yes_bid, double volume,
                     const std::string& question) {
  Market m;
  m.condition_id = ticker;
  m.question = question.empty() ? "Will " + ticker + " win?" : question;
  m.token_id_yes = ticker + "|YES";
  m.token_id_no = ticker + "|NO";
  m.yes_price = yes_ask;
  m.yes_bid = yes_bid;
  // A zero YES bid leaves the NO ask at zero rather than 1.0; a zero YES ask does the same for the
  // NO bid.
  m.no_price = yes_bid > 0.0 ? 1.0 - yes_bid : 0.0;
  m.no_bid = yes_ask > 0.0 ? 1.0 - yes_ask : 0.0;
  m.volume_24h = volume;
  m.liquidity = 1000.0;
  const auto dash = ticker.rfind('-');
  // "KXNHLGAME-26MAR01BOSNYR-BOS" gives the event slug "KXNHLGAME-26MAR01BOSNYR" and the category
  // "KXNHLGAME"; a ticker with no '-' serves as both.
  m.event_slug = dash == std::string::npos ? ticker : ticker.substr(0, dash);
  m.category = ticker.substr(0, ticker.find('-'));
  return m;
}

Signal signal_for(const Market& market, const std::string& side, const std::string& confidence,
                  double score) {
  Signal s;
  s.market = market;
  s.side = side;
  s.entry_price = side == "YES" ? market.yes_price : market.no_price;
  // Fair sits 5 cents above entry, capped at 0.99, and edge takes 2 cents off: entry 0.90 gives
  // fair 0.95, raw edge 0.05 and edge 0.03, while entry 0.97 gives fair 0.99, raw edge 0.02 and
  // edge about 0.
  s.fair_price = std::min(0.99, s.entry_price + 0.05);
  s.raw_edge = s.fair_price - s.entry_price;
  s.edge = s.raw_edge - 0.02;
  s.score = score;
  s.confidence = confidence;
  s.kelly_fraction = 0.05;
  s.source = "test_source";
  s.rationale = "test";
  return s;
}

MarketScan FakeScanner::fetch(int) {
  // The limit is ignored, and every scan returns the same markets and raw data until a test
  // changes them.
  ++fetches;
  return {markets, raw};
}

std::optional<BuyFill> FakeExecutor::buy(const Signal& signal, double dollars) {
  touch("buy");
  // The call is recorded before the script is consulted, so scripted failures still show up in
  // buys.
  buys.push_back({signal.market.condition_id, dollars});
  if (!buy_script.empty()) {
    // A scripted nullopt stands for an order that did not fill.
    auto answer = buy_script.front();
    buy_script.pop_front();
    return answer;
  }
  BuyFill fill;
  fill.order_id = (paper ? "paper-" : "live-") + std::to_string(++next_id_);
  // The 0.01 floor keeps the division defined for a zero entry price: $10 at 0.90 fills
  // floor(11.1) = 11 contracts, and $0.50 at 0.90 still fills 1.
  const double price = signal.entry_price > 0.0 ? signal.entry_price : 0.01;
  fill.filled_contracts = std::max(1.0, std::floor(dollars / price));
  return fill;
}

SellFill FakeExecutor::sell(const Position& position, double price) {
  touch("sell");
  sells.push_back({position, price});
  if (!sell_script.empty()) {
    auto answer = sell_script.front();
    sell_script.pop_front();
    return answer;
  }
  // By default the sale succeeds for all of the position's shares.
  return SellFill{true, position.shares, std::nullopt};
}

std::optional<double> FakeExecutor::get_live_price(const std::string& token_id) {
  touch("live_price");
  live_price_reads.push_back(token_id);
  if (auto it = live_prices.find(token_id); it != live_prices.end()) return it->second;
  return std::nullopt;
}

std::optional<double> FakeExecutor::get_cash() {
  touch("cash");
  ++cash_reads;
  if (!cash_script.empty()) {
    auto answer = cash_script.front();
    cash_script.pop_front();
    return answer;
  }
  return cash;
}

std::optional<std::string> FakeExecutor::get_public_result(const std::string& ticker) {
  touch("public_result");
  result_checks.push_back(ticker);
  if (auto it = public_results.find(ticker); it != public_results.end()) return it->second;
  return std::nullopt;
}

std::optional<double> FakeExecutor::get_fillable_depth(const std::string&, const std::string&,
                                                       double max_price) {
  touch("depth");
  // The price is recorded before the throw, so tests can see the price of a read that failed.
  depth_prices.push_back(max_price);
  if (depth_throws) throw std::runtime_error("book read failed");
  return depth;
}

std::optional<Signal> FakeSignals::analyze(const Market& market) {
  analyzed.push_back(market.condition_id);
  // When a rule is set it decides every market, and by_market is not consulted.
  if (rule) return rule(market);
  if (auto it = by_market.find(market.condition_id); it != by_market.end()) {
    Signal s = it->second;
    // The stored signal takes on the market passed in, but its prices, such as entry_price, stay
    // as stored.
    s.market = market;
    return s;
  }
  return std::nullopt;
}

RejectStats FakeSignals::drain_reject_stats() {
  // Because the stats are moved out and reset, each call returns only the stats set since the
  // previous drain.
  RejectStats out = std::move(next_rejects);
  next_rejects = {};
  return out;
}

Config FakeEngine::test_config() {
  Config c;
  c.platform = "kalshi";
  c.pushover_enabled = false;
  c.sports_enabled = true;
  c.strategy = "market_favorites";
  c.effective_roundtrip_cost = 0.035;
  c.scan_interval_seconds = 5;
  return c;
}

FakeEngine::FakeEngine(Config config, bool dry_run) {
  // The paths are overwritten even on a caller's config, so each FakeEngine writes only inside its
  // own temp dir.
  config.signal_db_path = db_path();
  config.state_json_path = state_path();
  auto scanner_owned = std::make_unique<FakeScanner>();
  auto signals_owned = std::make_unique<FakeSignals>();
  // The raw pointers are taken before ownership moves into the engine, and they stay valid only
  // while engine lives.
  scanner = scanner_owned.get();
  signals = signals_owned.get();
  executor = std::make_shared<FakeExecutor>();
  // Order health is not offered by default; a test adds kOrderHealth to ops to have health
  // answered.
  executor->ops = {VenueOp::kPublicResult, VenueOp::kFillableDepth, VenueOp::kCash};
  EngineParts parts;
  parts.scanner = std::move(scanner_owned);
  parts.executor = executor;
  parts.signals = std::move(signals_owned);
  engine = std::make_unique<Veltrix>(std::move(config), dry_run, std::move(parts));
}

BotState FakeEngine::state() {
  std::lock_guard guard(engine->ledger_mutex());
  // Returns a copy taken under the lock, so later changes to the engine's state do not show in it.
  return engine->state();
}

void FakeEngine::add_position(const Position& position) {
  std::lock_guard guard(engine->ledger_mutex());
  engine->state().positions.push_back(position);
}

void FakeEngine::set_balance(double balance) {
  std::lock_guard guard(engine->ledger_mutex());
  engine->state().balance = balance;
}

Position held_position(const Market& market, const std::string& side, double entry_price,
                       double shares, double entry_time) {
  Position p;
  p.market_id = market.condition_id;
  p.question = market.question;
  p.token_id = side == "YES" ? market.token_id_yes : market.token_id_no;
  p.side = side;
  p.entry_price = entry_price;
  p.shares = shares;
  // 10 shares at 0.90 book a cost of 9.00.
  p.cost = shares * entry_price;
  p.entry_time = entry_time;
  p.order_id = "paper-1";
  p.source = "test_source";
  p.last_seen_ts = entry_time;
  return p;
}

}  // namespace quorvane::testing
