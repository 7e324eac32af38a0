// KalshiOrderExecutor: the order side of a Kalshi engine. Places immediate-or-
// cancel orders on the exchange's YES leg, reads the account (cash, positions,
// settlements, its orders and fills) and public market data (price, result,
// order-book depth), and keeps the order health the engine watches. Without
// credentials, or under the simulation lock, every order is simulated and
// every account read answers nothing; public reads keep working. Nothing here
// throws to its caller.
//
// Used from the loop thread and from request threads (manual closes, credential
// changes): the client swap, order health and book cache are guarded.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/config.h"
#include "engine/venue/kalshi/kalshi_orders.h"
#include "engine/venue/order_health_tracker.h"
#include "engine/venue/venue.h"

namespace quorvane {

class KalshiClient;

class KalshiOrderExecutor : public VenueExecutor {
 public:
  static constexpr double kBookCacheSeconds = 4.0;
  static constexpr double kBookMinGap = 0.2;
  static constexpr double kRecoveryWait = 2.0;
  static constexpr int kSettlementPageLimit = 5;
  static constexpr int kPositionPageLimit = 10;
  static constexpr int kOrderPageLimit = 10;  // pages of orders or fills read back

  using Sleeper = std::function<void(double seconds)>;

  // Under the simulation lock (force_paper) the client is built without
  // credentials; otherwise it is `client`, else the one load_kalshi_client
  // builds (credential store, then environment) for the kalshi_host setting.
  // `sleeper` replaces the recovery wait and book pacing sleeps (tests).
  explicit KalshiOrderExecutor(SharedConfig& config, std::shared_ptr<KalshiClient> client = nullptr,
                               Sleeper sleeper = {});
  ~KalshiOrderExecutor() override;

  bool paper_mode() const override { return paper_mode_.load(); }
  // The dry-run switch. A simulation-locked executor stays on paper.
  void set_paper_mode(bool paper) override;

  // Paper: the whole order "fills" at once. Live: only what the exchange
  // filled; nothing when it filled nothing or the order failed and no fill can
  // be proven against the account.
  std::optional<BuyFill> buy(const Signal& signal, double dollars) override;
  // `sold` when every contract sold; a partial fill reports the sold part and
  // leaves shrinking the position to the caller. sell() sends a fresh client
  // order id, sell_as() the caller's.
  SellFill sell(const Position& position, double price) override;
  SellFill sell_as(const Position& position, double price,
                   const std::string& client_order_id) override;
  std::optional<double> get_live_price(const std::string& token_id) override;

  bool offers(VenueOp op) const override;
  std::optional<double> get_cash() override;
  // Every page (cursor) of the account's positions; nothing when a page fails
  // or the cursor is still set after kPositionPageLimit pages.
  std::optional<std::vector<ExchangePosition>> get_positions() override;
  // `since` <= 0 reads from the beginning.
  std::optional<std::vector<ExchangeSettlement>> get_settlements(double since) override;
  std::optional<std::vector<ExchangeSettlement>> get_settlements_paged(std::optional<double> since,
                                                                       int page_limit);
  std::optional<std::string> get_public_result(const std::string& ticker) override;
  std::optional<double> get_fillable_depth(const std::string& ticker, const std::string& side,
                                           double max_price) override;
  // The normalised book, cached per ticker for 4 seconds.
  std::optional<KalshiOrderBook> get_orderbook(const std::string& ticker);
  // The market's orders since `sent_after` (a minute of clock skew allowed)
  // searched for the client order id, then the found order's fills for their
  // average price. Nothing when a read fails or the orders run past
  // kOrderPageLimit pages.
  std::optional<OrderOutcome> order_outcome(const std::string& ticker, const std::string& side,
                                            const std::string& client_order_id,
                                            double sent_after) override;
  // The market's fills since `since` (whole seconds), every page, as the
  // holder of `side` sees them: a fill that made the account long the other
  // side sold `side`. Nothing when a read fails or the fills run past
  // kOrderPageLimit pages.
  std::optional<std::vector<MarketFill>> market_fills(const std::string& ticker,
                                                      const std::string& side,
                                                      double since) override;
  OrderHealth order_health() const override { return health_.snapshot(); }

  bool reload_credentials() override { return reload_credentials_with(nullptr); }
  // Reload with this client (nullptr: load_kalshi_client). Returns the new
  // paper flag; a simulation-locked executor refuses and returns true.
  bool reload_credentials_with(std::shared_ptr<KalshiClient> client);

  std::shared_ptr<KalshiClient> client() const;
  bool has_live_credentials() const override;
  bool simulation_locked() const { return force_paper_; }

 private:
  nlohmann::json post_order(KalshiClient& client, const std::string& ticker,
                            const std::string& side, bool buy, double price, long long count,
                            const std::string& client_order_id);
  void record_failure(const std::exception& error);
  std::optional<double> held_shares(const std::string& ticker, const std::string& side);
  void sleep_for(double seconds) const;

  struct CachedBook {
    double read_at = 0.0;  // monotonic seconds
    KalshiOrderBook book;
  };

  SharedConfig& config_;
  const bool force_paper_;
  Sleeper sleeper_;
  mutable std::mutex client_mutex_;
  std::shared_ptr<KalshiClient> client_;
  std::atomic<bool> paper_mode_{true};
  OrderHealthTracker health_;
  std::mutex book_mutex_;
  std::map<std::string, CachedBook> book_cache_;
  double book_last_fetch_ = 0.0;
  std::atomic<bool> positions_dumped_{false};
  std::atomic<bool> open_position_dumped_{false};
};

}  // namespace quorvane
