/*
 * Simulates the venue's orders. The constructor only tests whether the two wallet variables are
 * set, logs why it trades on paper, and turns paper mode on. buy and sell log the order and report
 * a full fill. client_ is never given a value, so set_paper_mode can never leave paper mode, and
 * get_live_price has nothing to ask.
 */
#include "engine/venue/polymarket/polymarket_executor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"

namespace quorvane::polymarket {

namespace {

// Set and not empty. The value itself is never read further.
bool variable_present(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one count the same: absent.
  return value != nullptr && value[0] != '\0';
}

std::string q40(const std::string& question) { return first_code_points(question, 40); }

}  // namespace

OrderExecutor::OrderExecutor(SharedConfig& config) : config_(config) {
  if (!variable_present("POLY_PRIVATE_KEY") || !variable_present("POLY_FUNDER")) {
    const std::string rule(60, '=');
    log_main().warn("{}", rule);
    log_main().warn("PAPER TRADING MODE — no wallet credentials found");
    log_main().warn("Set POLY_PRIVATE_KEY and POLY_FUNDER to trade live");
    log_main().warn("{}", rule);
  } else {
    log_main().warn(
        "Polymarket order client is not installed in this build — trading in PAPER mode");
    log_main().warn(
        "There is no Polymarket order client to install: to trade live, run with --platform "
        "kalshi");
  }
  // Paper mode either way; the else branch only changes the log text.
  paper_mode_ = true;
}

OrderExecutor::~OrderExecutor() = default;

// client_ is always null here, so this always stores true.
void OrderExecutor::set_paper_mode(bool paper) { paper_mode_ = paper || client_ == nullptr; }

std::optional<BuyFill> OrderExecutor::buy(const Signal& signal, double dollars) {
  // The price is floored at 0.01 so the division below is never by zero or a negative price.
  const double price = std::max(signal.entry_price, 0.01);
  // Example: $10 at 0.30 is 33.3, truncated to 33 contracts; $0.20 at 0.50 is 0.4, truncated to 0
  // and raised to 1.
  const double contracts = std::max(1.0, std::trunc(dollars / price));
  // The id is Unix milliseconds, so two buys in the same millisecond share an id.
  const std::string id = "paper-" + std::to_string(static_cast<long long>(now_seconds() * 1000.0));
  log_main().info("[PAPER] BUY {} {} @ {} | ${} | edge:{} | src:{}", signal.side,
                  q40(signal.market.question), percent(signal.entry_price, 1), fixed(dollars, 2),
                  signed_percent(signal.edge, 2), signal.source);
  return BuyFill{id, contracts, std::nullopt};
}

SellFill OrderExecutor::sell(const Position& position, double price) {
  // Example: entry 0.40, exit 0.55, 100 shares gives +15.00; with a cost of 40 that is +37.5%.
  const double profit = (price - position.entry_price) * position.shares;
  // A zero cost reports 0% instead of dividing by zero.
  const double pct = position.cost != 0.0 ? profit / position.cost * 100.0 : 0.0;
  log_main().info("[PAPER] SELL {} {} @ {} | P&L: ${} ({}%)", position.side, q40(position.question),
                  percent(price, 1), signed_fixed(profit, 2), signed_fixed(pct, 1));
  return SellFill{true, position.shares, std::nullopt};
}

std::optional<double> OrderExecutor::get_live_price(const std::string&) { return std::nullopt; }

}  // namespace quorvane::polymarket
