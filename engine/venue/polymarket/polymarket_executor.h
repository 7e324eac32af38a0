// OrderExecutor: the order side of a Polymarket engine, on paper. Live orders
// would go through an outside order client, and this build carries none, so
// every order is simulated: a buy fills the whole order at the signal's price,
// a sell closes the whole position, and there is no live price.
//
// At construction it tells why it trades on paper: without POLY_PRIVATE_KEY or
// POLY_FUNDER, the paper-mode banner; with both, that the order client is not
// installed. The wallet variables are only tested for presence: their values
// are never logged, copied or kept.
//
// It offers none of the venue's optional operations (cash, positions,
// settlements, public result, depth, order health, credential reload).
// `sell` and `get_live_price` are also called from request threads; the
// paper flag is atomic and nothing else changes after construction.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/model/config.h"
#include "engine/venue/venue.h"

namespace quorvane::polymarket {

// The outside order client. This build has none, so it is never present.
class OrderClient;

class OrderExecutor : public VenueExecutor {
 public:
  explicit OrderExecutor(SharedConfig& config);
  ~OrderExecutor() override;

  bool paper_mode() const override { return paper_mode_.load(); }
  // The dry-run switch. Without an order client the executor stays on paper.
  void set_paper_mode(bool paper) override;

  // Id "paper-{Unix ms}"; the whole order, max(1, whole part of dollars /
  // price) contracts, at the signal's entry price.
  std::optional<BuyFill> buy(const Signal& signal, double dollars) override;
  // Always sells the whole position on paper.
  SellFill sell(const Position& position, double price) override;
  // Always nothing: there is no order client to ask for a midpoint.
  std::optional<double> get_live_price(const std::string& token_id) override;

  // Absent: live trading was not set up.
  std::shared_ptr<OrderClient> client() const { return client_; }

 private:
  SharedConfig& config_;
  const std::shared_ptr<OrderClient> client_;
  std::atomic<bool> paper_mode_{true};
};

}  // namespace quorvane::polymarket
