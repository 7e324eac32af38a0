// The one HTTP client against a loopback server: methods, bodies, headers,
// transport failures and the engine-wide stop of reads.
#include "engine/base/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/fakes/fake_http.h"

namespace quorvane {
namespace {

// Loopback server used by the tests. /echo returns the posted body and reports the Content-Type it
// saw. /status/N answers status N with a Retry-After and a body. /stall holds its answer for up to
// 100 × 50 ms, about 5 s, until release_ is set.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Type", req.get_header_value("Content-Type"));
      res.set_content(req.body, "text/plain");
    });
    server_.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Retry-After", "7");
      res.set_content("body", "text/plain");
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      stalled_ = true;
      for (int i = 0; i < 100 && !release_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      res.set_content("late", "text/plain");
    });
    // Port 0 lets serve_on_loopback choose a free port, which it returns.
    port_ = testing::serve_on_loopback(server_, thread_, 0, "http-client-test");
  }
  // release_ ends a stalled handler first. Reads are resumed because stop_http_reads is
  // engine-wide and would cut later tests short. Only then is the server stopped.
  void TearDown() override {
    release_ = true;
    http_test_hooks::resume_http_reads();
    testing::stop_serving(server_, thread_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stalled_{false}, release_{false};
};

TEST_F(HttpClientTest, PostsTheBodyAndReadsStatusAndHeaders) {
  HttpClient client;
  const HttpResult echo = client.post(url("/echo"), "a=1&b=two", 5,
                                      {"Content-Type: application/x-www-form-urlencoded"});
  ASSERT_TRUE(echo.ok()) << echo.failure();
  EXPECT_EQ(echo.body, "a=1&b=two");
  // Header names are matched regardless of case.
  EXPECT_EQ(echo.header("x-seen-type"), "application/x-www-form-urlencoded");

  // A non-2xx answer isn't ok, yet its status, headers and body are all kept.
  const HttpResult limited = client.get(url("/status/429"), 5);
  EXPECT_FALSE(limited.ok());
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.failure(), "HTTP 429");
  EXPECT_EQ(limited.header("retry-after"), "7");
  EXPECT_EQ(limited.body, "body");
}

TEST_F(HttpClientTest, TransportFailuresAreResultsNeverThrows) {
  HttpClient client;
  // Nothing listens on port 1, so the result has status 0 and an error text; nothing is thrown.
  const HttpResult refused = client.get("http://127.0.0.1:1/", 2);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());

  const HttpResult timed_out = client.get(url("/stall"), 0.3);
  EXPECT_TRUE(timed_out.timed_out);
  EXPECT_FALSE(timed_out.ok());

  const HttpResult other_scheme = client.get("file:///etc/passwd", 2);
  EXPECT_FALSE(other_scheme.ok());
  EXPECT_TRUE(other_scheme.body.empty());
}

TEST_F(HttpClientTest, StoppingCutsReadsShortButNotOrders) {
  HttpClient client;
  auto in_flight = std::async(std::launch::async, [&] { return client.get(url("/stall"), 30); });
  while (!stalled_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The call comes only once the handler is stalling, so the read in flight is the one cut short.
  stop_http_reads();
  const HttpResult cut = in_flight.get();
  EXPECT_TRUE(cut.stopped);
  EXPECT_FALSE(cut.ok());

  // After the stop, new reads fail at once as stopped.
  const HttpResult refused = client.get(url("/status/200"), 5);
  EXPECT_TRUE(refused.stopped);
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(sleep_unless_stopped(10));

  HttpRequest order{"POST", url("/echo"), {}, std::string("order"), 5};
  // A request marked not to stop with the engine still goes through.
  order.stops_with_engine = false;
  const HttpResult sent = client.send(order);
  ASSERT_TRUE(sent.ok()) << sent.failure();
  EXPECT_EQ(sent.body, "order");
}

}  // namespace
}  // namespace quorvane
