// The test engine: in-process stand-ins for a venue (scanner + executor) and
// a signal source, scripted by tests, and an engine object wired to them over
// a temporary data dir (used by the tick's tests and the control interface's).
// Everything runs on the calling thread; nothing waits.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/model/config.h"
#include "engine/model/records.h"
#include "engine/signals/signal_source.h"
#include "engine/veltrix.h"
#include "engine/venue/venue.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {

// A Kalshi-style market: token ids "{ticker}|YES" / "{ticker}|NO"; the NO side
// is priced from the YES side (no ask = 1 - yes bid, no bid = 1 - yes ask).
Market kalshi_market(const std::string& ticker, double yes_ask, double yes_bid,
                     double volume = 1000.0, const std::string& question = "");

// A signal on `market` at its current price for `side`.
Signal signal_for(const Market& market, const std::string& side = "YES",
                  const std::string& confidence = "HIGH", double score = 0.0);

class FakeScanner : public VenueScanner {
 public:
  std::vector<Market> markets;
  int fetches = 0;
  RawMarkets raw;  // handed on with every scan
  MarketScan fetch(int limit) override;
};

class FakeExecutor : public VenueExecutor {
 public:
  bool paper = true;
  std::set<VenueOp> ops;  // optional operations offered
  OrderHealth health;     // answered when ops holds kOrderHealth

  // Scripted answers, used front first; when empty the defaults apply: a buy
  // fills max(1, floor(dollars / price)) contracts, a sell sells everything.
  std::deque<std::optional<BuyFill>> buy_script;
  std::deque<SellFill> sell_script;
  std::map<std::string, double> live_prices;          // token id -> price
  std::map<std::string, std::string> public_results;  // ticker -> "yes"/"no"/"void"
  std::deque<std::optional<double>> cash_script;      // then `cash`
  std::optional<double> cash;
  std::optional<double> depth;
  bool depth_throws = false;

  // Runs inside every venue call (to act as another thread would meanwhile).
  std::function<void(const std::string& call)> during_call;

  struct BuyCall {
    std::string market_id;
    double dollars;
  };
  struct SellCall {
    Position position;
    double price;
  };
  std::vector<BuyCall> buys;
  std::vector<SellCall> sells;
  std::vector<std::string> result_checks;
  std::vector<std::string> live_price_reads;
  std::vector<double> depth_prices;
  int cash_reads = 0;

  bool paper_mode() const override { return paper; }
  void set_paper_mode(bool p) override { paper = p; }
  std::optional<BuyFill> buy(const Signal& signal, double dollars) override;
  SellFill sell(const Position& position, double price) override;
  std::optional<double> get_live_price(const std::string& token_id) override;
  bool offers(VenueOp op) const override { return ops.count(op) != 0; }
  std::optional<double> get_cash() override;
  std::optional<std::string> get_public_result(const std::string& ticker) override;
  OrderHealth order_health() const override { return health; }
  std::optional<double> get_fillable_depth(const std::string& ticker, const std::string& side,
                                           double max_price) override;

 private:
  void touch(const std::string& call) {
    if (during_call) during_call(call);
  }
  int next_id_ = 0;
};

class FakeSignals : public SignalSource {
 public:
  // Market id -> the signal given for it; markets not listed give nothing.
  std::map<std::string, Signal> by_market;
  // When set, decides instead of by_market.
  std::function<std::optional<Signal>(const Market&)> rule;
  RejectStats next_rejects;
  std::vector<std::string> analyzed;
  int prepares = 0;

  void prepare(const RawMarkets&) override { ++prepares; }
  std::optional<Signal> analyze(const Market& market) override;
  RejectStats drain_reject_stats() override;
};

// An engine on the fakes, with its database and state file in a temp dir.
struct FakeEngine {
  TempDir dir;
  FakeScanner* scanner = nullptr;
  std::shared_ptr<FakeExecutor> executor;
  FakeSignals* signals = nullptr;
  std::unique_ptr<Veltrix> engine;

  // Kalshi platform, paper executor, no pushes, a quiet default config.
  explicit FakeEngine(Config config = test_config(), bool dry_run = true);

  static Config test_config();

  // Ledger helpers (take the ledger lock).
  BotState state();
  void add_position(const Position& position);
  void set_balance(double balance);

  std::string db_path() const { return (dir.path() / "signals.db").string(); }
  std::string csv_path() const { return (dir.path() / "veltrix_trades.csv").string(); }
  std::string state_path() const { return (dir.path() / "state.json").string(); }
};

// A position as the tick books it: cost = shares x entry price.
Position held_position(const Market& market, const std::string& side, double entry_price,
                       double shares, double entry_time);

}  // namespace quorvane::testing
