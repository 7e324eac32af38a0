// The venue contract: what the engine asks of a market scanner and an order
// executor, whichever exchange they speak to. Venues never throw into the loop.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/records.h"

namespace quorvane {

// The market objects of a scan exactly as the venue's service sent them,
// unfiltered, for scans across the whole list (always empty on Kalshi).
using RawMarkets = std::vector<nlohmann::json>;

// What one scan found: the tradeable markets and the raw list they came from.
struct MarketScan {
  std::vector<Market> markets;
  RawMarkets raw;
};

class VenueScanner {
 public:
  virtual ~VenueScanner() = default;
  // Open markets, best first, at most `limit`. Both lists empty on failure.
  virtual MarketScan fetch(int limit) = 0;
};

// What a buy actually got: only filled contracts are booked.
struct BuyFill {
  std::string order_id;
  double filled_contracts = 0.0;
  std::optional<double> average_price;  // per contract, when the venue reports it
};

// What a sell actually got. `sold` means the whole position is gone; a partial
// fill leaves it open with `filled_contracts` fewer shares.
struct SellFill {
  bool sold = false;
  double filled_contracts = 0.0;
  std::optional<double> average_price;
};

// What became of an order sent under a client order id: asked when a crash
// left the outcome unknown.
struct OrderOutcome {
  bool found = false;  // the venue knows the order (not found: it never arrived)
  double filled_contracts = 0.0;
  std::optional<double> average_price;  // per contract of the order's side, when any filled
};

// One fill of the account in a market as the holder of one side sees it
// (kMarketFills): contracts of that side bought, or sold. A venue that nets the
// two sides of a market (buying YES sells NO held) says so here.
struct MarketFill {
  bool sold = false;
  double contracts = 0.0;
  std::optional<double> price;  // per contract of the side, when the venue says
  double ts = 0.0;              // Unix seconds of the fill, 0 when the venue does not say
};

struct ExchangePosition {
  std::string ticker;
  std::string side;  // "YES" or "NO"
  double shares = 0.0;
  double avg_price = 0.0;
  double cost = 0.0;
};

struct ExchangeSettlement {
  std::string ticker;
  std::string market_result;  // "yes", "no" or "void"
};

struct OrderHealth {
  bool healthy = true;
  int consecutive_failures = 0;
  std::optional<double> last_success_ts;
  std::string last_error;
  std::string last_error_kind;
  std::optional<double> last_error_ts;
};

// Optional operations a venue may offer; the engine asks before calling.
enum class VenueOp {
  kCash,
  kPositions,
  kSettlements,
  kPublicResult,
  kFillableDepth,
  kOrderHealth,
  kReloadCredentials,
  kOrderLookup,  // order_outcome: an order found again by its client order id
  kMarketFills,  // market_fills: the account's fills in a market since a time
};

class VenueExecutor {
 public:
  virtual ~VenueExecutor() = default;

  virtual bool paper_mode() const = 0;
  virtual void set_paper_mode(bool paper) = 0;

  // Nothing when nothing was bought.
  virtual std::optional<BuyFill> buy(const Signal& signal, double dollars) = 0;
  virtual SellFill sell(const Position& position, double price) = 0;
  // A sell sent under `client_order_id`, chosen by the caller, so that
  // order_outcome can tell what became of it after a crash. A venue that
  // cannot be asked sells as sell() does.
  virtual SellFill sell_as(const Position& position, double price,
                           const std::string& client_order_id) {
    return sell(position, price);
  }
  // Always nothing in paper mode.
  virtual std::optional<double> get_live_price(const std::string& token_id) = 0;

  virtual bool offers(VenueOp op) const { return false; }
  virtual std::optional<double> get_cash() { return std::nullopt; }
  virtual std::optional<std::vector<ExchangePosition>> get_positions() { return std::nullopt; }
  virtual std::optional<std::vector<ExchangeSettlement>> get_settlements(double since) {
    return std::nullopt;
  }
  virtual std::optional<std::string> get_public_result(const std::string& ticker) {
    return std::nullopt;
  }
  virtual std::optional<double> get_fillable_depth(const std::string& ticker,
                                                   const std::string& side, double max_price) {
    return std::nullopt;
  }
  // kOrderLookup: what became of the order for `ticker` and `side` ("YES" or
  // "NO") sent under `client_order_id` no earlier than `sent_after` (Unix
  // seconds); nothing when the venue cannot tell now (paper, a failed read).
  virtual std::optional<OrderOutcome> order_outcome(const std::string& ticker,
                                                    const std::string& side,
                                                    const std::string& client_order_id,
                                                    double sent_after) {
    return std::nullopt;
  }
  // kMarketFills: the account's fills in `ticker` since `since` (Unix
  // seconds), oldest first, as the holder of `side` ("YES" or "NO") sees them;
  // nothing when the venue cannot tell now (paper, a failed read).
  virtual std::optional<std::vector<MarketFill>> market_fills(const std::string& ticker,
                                                              const std::string& side,
                                                              double since) {
    return std::nullopt;
  }
  virtual OrderHealth order_health() const { return {}; }
  // Whether the executor could trade live: it holds an exchange client with
  // usable credentials. An executor that only trades on paper says no.
  virtual bool has_live_credentials() const { return false; }
  // Rebuilds the exchange client from the credential store; returns the new
  // paper flag. A simulation-locked executor refuses and returns true.
  virtual bool reload_credentials() { return paper_mode(); }
};

}  // namespace quorvane
