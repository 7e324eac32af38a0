// Money that a request adds must leave every figure of the ledger finite: a
// deposit or a close that would overflow it is refused with 422 before
// anything changes, and the state file keeps being written.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "engine/control/route_table.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/fake_venue.h"

namespace quorvane::control {
namespace {

using quorvane::testing::FakeEngine;
using quorvane::testing::held_position;
using quorvane::testing::kalshi_market;
using quorvane::testing::read_state_file;

constexpr const char* kToken = "test-token-0123456789abcdefABCDEF";
constexpr double kHuge = 1e308;  // finite; twice it is not

class MoneyLimits : public ::testing::Test {
 protected:
  ApiResponse call(const std::string& method, const std::string& path,
                   const std::map<std::string, std::string>& query = {},
                   const std::string& json_body = "") {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.headers["authorization"] = std::string("Bearer ") + kToken;
    request.body = json_body;
    return router_.handle(request);
  }
  static Json body(const ApiResponse& response) { return Json::parse(response.body); }

  // The balance the state file holds after a state write.
  double written_balance() {
    world_.engine->write_state();
    const auto file = read_state_file(world_.state_path());
    return file ? (*file)["balance"].get<double>() : std::numeric_limits<double>::quiet_NaN();
  }

  FakeEngine world_;
  Router router_{*world_.engine, kToken, std::nullopt};
};

TEST_F(MoneyLimits, ADepositIsBookedWhileTheLedgerStaysFiniteAndRefusedBeyond) {
  const ApiResponse fits = call("POST", "/paper/deposit", {{"amount", "1e308"}});
  ASSERT_EQ(fits.status, 200) << fits.body;
  EXPECT_EQ(body(fits),
            (Json{{"deposited", kHuge}, {"balance", kHuge}, {"starting_balance", kHuge}}));
  EXPECT_EQ(written_balance(), kHuge);
  EXPECT_EQ(body(call("GET", "/status"))["balance"], kHuge);

  const std::size_t events = world_.engine->events().size();
  const ApiResponse beyond = call("POST", "/paper/deposit", {{"amount", "1e308"}});
  EXPECT_EQ(beyond.status, 422);
  EXPECT_EQ(body(beyond)["detail"],
            "amount is too large: the balance would no longer be a finite number.");
  EXPECT_EQ(world_.state().balance, kHuge);
  EXPECT_EQ(world_.engine->config().get()->starting_balance, kHuge);
  EXPECT_EQ(world_.engine->events().size(), events);
  EXPECT_EQ(written_balance(), kHuge);
}

TEST_F(MoneyLimits, ACloseWhoseProceedsWouldOverflowIsRefusedBeforeItsOrder) {
  // A live price no exchange would quote: ten contracts at it are worth more
  // than a double holds.
  const Market market = kalshi_market("KXNHLGAME-26MAR01AAAZZZ-AAA", 0.40, 0.39);
  world_.executor->paper = false;
  world_.executor->live_prices[market.token_id_yes] = kHuge;
  world_.add_position(held_position(market, "YES", 0.40, 10, 1.77e9));
  world_.set_balance(50.0);

  const ApiResponse one = call("POST", "/positions/" + market.condition_id + "/close");
  EXPECT_EQ(one.status, 422) << one.body;
  EXPECT_EQ(body(one)["detail"],
            "Close refused: its proceeds would make the balance no longer a finite number — "
            "position is still held and managed");

  const Json all = body(call("POST", "/positions/close-all"));
  EXPECT_EQ(all["closed_count"], 0);
  ASSERT_EQ(all["failed"].size(), 1u);
  EXPECT_EQ(all["failed"][0]["status"], 422);

  EXPECT_TRUE(world_.executor->sells.empty());
  const BotState state = world_.state();
  EXPECT_EQ(state.balance, 50.0);
  EXPECT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.total_trades, 0);
  EXPECT_EQ(written_balance(), 50.0);
}

TEST_F(MoneyLimits, TheBankReleasedMovesMoneyWithinTheTotalAndStaysFinite) {
  {
    std::lock_guard guard(world_.engine->ledger_mutex());
    world_.engine->state().balance = kHuge;
    world_.engine->state().bank = 7e307;
  }
  // Harvesting off hands the bank to the balance, inside the grand total the
  // deposits and closes keep finite.
  ASSERT_EQ(call("PATCH", "/config", {}, R"({"harvest_enabled": false})").status, 200);
  EXPECT_EQ(world_.state().balance, kHuge + 7e307);
  EXPECT_EQ(written_balance(), kHuge + 7e307);
}

}  // namespace
}  // namespace quorvane::control
