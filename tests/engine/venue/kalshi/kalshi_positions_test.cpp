// The executor's positions read follows the exchange's cursor across pages,
// and answers nothing rather than a partial list.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_executor.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

constexpr const char* kKeyId = "positions-test-key";

json rows(int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"ticker", "KXNHLGAME-26MAR01T" + std::to_string(i) + "ZZZ-T"},
                   {"position_fp", i % 2 ? "-3.00" : "5.00"},
                   {"market_exposure_dollars", "2.0000"}});
  return out;
}

class KalshiPositions : public ::testing::Test {
 protected:
  void SetUp() override {
    exchange_.set_public_key(test_rsa_key().public_pem, kKeyId);
    executor_ = make_executor(exchange_.base_url());
  }

  std::unique_ptr<KalshiOrderExecutor> make_executor(const std::string& base) {
    auto client = std::make_shared<KalshiClient>(kKeyId, test_rsa_key().private_pem, base);
    return std::make_unique<KalshiOrderExecutor>(config_, client);
  }

  FakeExchange exchange_;
  SharedConfig config_;
  std::unique_ptr<KalshiOrderExecutor> executor_;
};

TEST_F(KalshiPositions, EveryPageIsRead) {
  exchange_.set_page_size(2);
  exchange_.set_positions(rows(5));
  const auto positions = executor_->get_positions();
  ASSERT_TRUE(positions.has_value());
  ASSERT_EQ(positions->size(), 5u);
  EXPECT_EQ((*positions)[4].ticker, "KXNHLGAME-26MAR01T4ZZZ-T");
  EXPECT_EQ((*positions)[3].side, "NO");
  const auto reads = exchange_.requests("/portfolio/positions");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_FALSE(reads[0].param("cursor").has_value());
  EXPECT_EQ(reads[1].param("cursor"), "fake-2");
  EXPECT_EQ(reads[2].param("cursor"), "fake-4");
}

TEST_F(KalshiPositions, TenPagesAtMost) {
  exchange_.set_page_size(1);
  exchange_.set_positions(rows(10));
  const auto ten = executor_->get_positions();
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->size(), 10u);

  exchange_.clear_requests();
  exchange_.set_positions(rows(11));
  LogCapture log(log_kalshi());
  EXPECT_FALSE(executor_->get_positions().has_value());
  EXPECT_EQ(exchange_.request_count("/portfolio/positions"), 10);
  EXPECT_TRUE(log.contains("Kalshi /portfolio/positions failed: more than 10 pages of positions"))
      << log.dump();
}

// A stand-in that serves the first page and fails the second.
TEST_F(KalshiPositions, AFailedLaterPageAnswersNothing) {
  httplib::Server server;
  server.Get("/trade-api/v2/portfolio/positions",
             [](const httplib::Request& req, httplib::Response& res) {
               if (req.has_param("cursor")) {
                 res.status = 503;
                 res.set_content(R"({"error": {"code": "unavailable"}})", "application/json");
                 return;
               }
               res.set_content(json{{"market_positions", rows(1)}, {"cursor", "next"}}.dump(),
                               "application/json");
             });
  std::thread thread;
  const int port = serve_on_loopback(server, thread, 0, "positions stand-in");
  auto executor = make_executor("http://127.0.0.1:" + std::to_string(port) + "/trade-api/v2");
  LogCapture log(log_kalshi());
  EXPECT_FALSE(executor->get_positions().has_value());
  EXPECT_TRUE(log.contains("Kalshi /portfolio/positions failed: ")) << log.dump();
  stop_serving(server, thread);
}

}  // namespace
}  // namespace quorvane::testing
