#include "engine/venue/kalshi/kalshi_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/model/outside_hosts.h"
#include "engine/venue/kalshi/kalshi_signing.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/signature_check.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane {
namespace {

using testing::FakeExchange;
using testing::FakeExchangeRequest;
using testing::LogCapture;
using testing::SignatureCheck;
using testing::TempDir;
using testing::TestKeyPair;

constexpr const char* kKeyId = "test-key-id-7f3a";

// Records the read gate's sleeps instead of sleeping.
std::mutex g_sleeps_lock;
std::vector<double> g_sleeps;
void record_sleep(double seconds) {
  std::lock_guard guard(g_sleeps_lock);
  g_sleeps.push_back(seconds);
}

class KalshiClientTest : public ::testing::Test {
 protected:
  void SetUp() override { kalshi_test_hooks::reset_read_gate(); }
  void TearDown() override {
    kalshi_test_hooks::set_sleeper(nullptr);
    kalshi_test_hooks::reset_read_gate();
  }

  void use_recorded_sleeps() {
    std::lock_guard guard(g_sleeps_lock);
    g_sleeps.clear();
    kalshi_test_hooks::set_sleeper(record_sleep);
  }
  std::vector<double> sleeps() {
    std::lock_guard guard(g_sleeps_lock);
    return g_sleeps;
  }

  FakeExchange fake;
};

std::string header_or_empty(const FakeExchangeRequest& r, const std::string& name) {
  return r.header(name).value_or("");
}

// ---- signing -----------------------------------------------------------------

TEST_F(KalshiClientTest, SignedCallsVerifyForEveryKeyKindAndBaseForm) {
  struct Case {
    const char* name;
    const TestKeyPair& key;
    std::string base_suffix;
  };
  const Case cases[] = {
      {"rsa", testing::test_rsa_key(), ""},
      {"rsa, trailing slash", testing::test_rsa_key(), "/"},
      {"ed25519", testing::test_ed25519_key(), ""},
      {"ed25519, trailing slashes", testing::test_ed25519_key(), "//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.set_public_key(c.key.public_pem, kKeyId);
    fake.set_balance_cents(12345);
    KalshiClient client(kKeyId, c.key.private_pem, fake.base_url() + c.base_suffix);
    ASSERT_TRUE(client.has_credentials());
    EXPECT_EQ(client.base_url(), fake.base_url());

    EXPECT_EQ(client.get("/portfolio/balance", {}, true).value("balance", 0), 12345);
    const nlohmann::json order =
        client.post("/portfolio/events/orders",
                    nlohmann::ordered_json{{"ticker", "KXT-1"},
                                           {"client_order_id", "c1"},
                                           {"side", "bid"},
                                           {"count", "3"},
                                           {"price", "0.55"},
                                           {"time_in_force", "immediate_or_cancel"}});
    EXPECT_EQ(order.value("fill_count", ""), "3.00");

    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const FakeExchangeRequest& r : seen) {
      EXPECT_EQ(r.signature, SignatureCheck::kValid) << r.method;
      EXPECT_EQ(r.path.rfind("/trade-api/v2/", 0), 0u) << r.path;  // no doubled slash
      EXPECT_EQ(header_or_empty(r, "KALSHI-ACCESS-KEY"), kKeyId);
      const std::string ts = header_or_empty(r, "KALSHI-ACCESS-TIMESTAMP");
      EXPECT_EQ(ts.size(), 13u) << "milliseconds: " << ts;
      EXPECT_NE(header_or_empty(r, "KALSHI-ACCESS-SIGNATURE").back(), '\n');
    }
    EXPECT_EQ(header_or_empty(seen[1], "Content-Type"), "application/json");
  }
}

TEST_F(KalshiClientTest, SignatureCoversTimestampMethodAndBasePathButNeverTheQuery) {
  const TestKeyPair& key = testing::test_rsa_key();
  const testing::SignatureVerifier verifier(key.public_pem);
  KalshiClient client(kKeyId, key.private_pem, "https://example.invalid/trade-api/v2/");

  for (const std::string path :
       {"/portfolio/balance", "/portfolio/settlements?limit=200&cursor=x"}) {
    SCOPED_TRACE(path);
    const auto headers = client.signature_headers("get", path);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, "KALSHI-ACCESS-KEY");
    EXPECT_EQ(headers[1].first, "KALSHI-ACCESS-SIGNATURE");
    EXPECT_EQ(headers[2].first, "KALSHI-ACCESS-TIMESTAMP");
    const std::string& ts = headers[2].second;
    const std::string bare = path.substr(0, path.find('?'));
    EXPECT_TRUE(verifier.verify(ts + "GET" + "/trade-api/v2" + bare, headers[1].second));
    if (bare != path) {
      EXPECT_FALSE(verifier.verify(ts + "GET" + "/trade-api/v2" + path, headers[1].second));
    }
  }

  // The default base address has the path "/trade-api/v2" too.
  for (const std::optional<std::string>& base :
       {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    KalshiClient fallback(kKeyId, key.private_pem, base);
    EXPECT_EQ(fallback.base_url(), outside_host(OutsideHost::kKalshi));
    const auto headers = fallback.signature_headers("GET", "/portfolio/balance");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_TRUE(verifier.verify(headers[2].second + "GET/trade-api/v2/portfolio/balance",
                                headers[1].second));
  }

  // Over the wire: a query in the call path and in the parameters.
  fake.set_public_key(key.public_pem, kKeyId);
  KalshiClient live(kKeyId, key.private_pem, fake.base_url());
  live.get("/portfolio/settlements?min_ts=5", {{"limit", "200"}, {"cursor", "fake-0"}}, true);
  const auto r = fake.requests().at(0);
  EXPECT_EQ(r.signature, SignatureCheck::kValid);
  EXPECT_EQ(r.raw_query, "min_ts=5&limit=200&cursor=fake-0");
}

TEST_F(KalshiClientTest, UnsignedCallsAndClientsWithoutKeys) {
  fake.set_public_key(testing::test_rsa_key().public_pem, kKeyId);
  fake.set_markets("KXA", nlohmann::json::array({{{"ticker", "A-1"}, {"status", "open"}}}));
  KalshiClient keyed(kKeyId, testing::test_rsa_key().private_pem, fake.base_url());
  KalshiClient keyless(std::string(), std::nullopt, fake.base_url());
  EXPECT_FALSE(keyless.api_key_id().has_value());  // an empty key id is none
  EXPECT_FALSE(keyless.has_credentials());
  EXPECT_TRUE(keyless.signature_headers("GET", "/portfolio/balance").empty());

  // A public read from a keyed client goes unsigned.
  EXPECT_EQ(keyed.get("/markets", {{"series_ticker", "KXA"}})["markets"].size(), 1u);
  // A signed read from a keyless client goes out unsigned and its 401 is thrown.
  try {
    keyless.get("/portfolio/balance", {}, true);
    FAIL() << "expected a 401";
  } catch (const KalshiHttpError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_NE(std::string(e.what()).find("401"), std::string::npos) << e.what();
    EXPECT_NE(e.body().find("authentication_error"), std::string::npos);
  }
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const FakeExchangeRequest& r : seen)
    for (const char* h :
         {"KALSHI-ACCESS-KEY", "KALSHI-ACCESS-SIGNATURE", "KALSHI-ACCESS-TIMESTAMP"})
      EXPECT_FALSE(r.has_header(h)) << r.api_path << " " << h;
}

TEST_F(KalshiClientTest, ErrorsNameTheStatusButNeverTheKeyOrSignature) {
  // The fake trusts another key, so this client's signatures are refused.
  fake.set_public_key(testing::test_ed25519_key().public_pem, kKeyId);
  KalshiClient client(kKeyId, testing::test_rsa_key().private_pem, fake.base_url());
  LogCapture log(log_kalshi());
  for (const bool post : {false, true}) {
    try {
      if (post)
        client.post("/portfolio/events/orders", nlohmann::ordered_json{{"ticker", "X"}});
      else
        client.get("/portfolio/balance", {}, true);
      FAIL() << "expected a 401";
    } catch (const KalshiHttpError& e) {
      const std::string what = e.what();
      EXPECT_EQ(e.status(), 401);
      EXPECT_NE(what.find(post ? "Kalshi POST /portfolio/events/orders -> 401"
                               : "Kalshi GET /portfolio/balance -> 401"),
                std::string::npos)
          << what;
      EXPECT_EQ(what.find(kKeyId), std::string::npos);
      const auto r = fake.requests().back();
      EXPECT_EQ(what.find(header_or_empty(r, "KALSHI-ACCESS-SIGNATURE")), std::string::npos);
    }
  }
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find(kKeyId), std::string::npos) << line;
}

TEST_F(KalshiClientTest, KeysThatCannotSign) {
  const std::string rsa = testing::test_rsa_key().private_pem;
  struct Case {
    const char* name;
    std::string pem;
  };
  const Case unreadable[] = {
      {"encrypted pkcs8", testing::encrypt_private_pem(rsa, "hunter2")},
      {"legacy encrypted",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
       "DEK-Info: AES-128-CBC,00000000000000000000000000000000\n\nAAAA\n"
       "-----END RSA PRIVATE KEY-----\n"},
      {"garbage", "not a key at all"},
      {"empty", ""},
      {"public key only", testing::test_rsa_key().public_pem},
  };
  // A passphrase prompt would read the terminal or standard input: give it nothing.
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  for (const Case& c : unreadable) {
    SCOPED_TRACE(c.name);
    LogCapture log(log_kalshi());
    KalshiClient client(kKeyId, c.pem, fake.base_url());
    EXPECT_FALSE(client.has_credentials());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to load Kalshi private key: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("MII"), std::string::npos);  // no key material
    if (!c.pem.empty()) {
      EXPECT_EQ(lines[0].find(c.pem), std::string::npos);
    }
  }

  // A key of another kind loads but every signed call fails at signing.
  KalshiClient ec(kKeyId, testing::generate_ec_private_pem(), fake.base_url());
  EXPECT_TRUE(ec.has_credentials());
  EXPECT_THROW(ec.get("/portfolio/balance", {}, true), KalshiKeyError);
  EXPECT_THROW(ec.post("/portfolio/events/orders", nlohmann::ordered_json::object()),
               KalshiKeyError);
  EXPECT_EQ(fake.requests().size(), 0u);
}

// ---- replies and errors ---------------------------------------------------------

TEST_F(KalshiClientTest, ReplyBodies) {
  fake.set_live_data("empty", "");
  fake.set_live_data("text", "<html>maintenance</html>");
  fake.set_live_data("ok", nlohmann::json{{"live_data", {{"details", {{"a", 1}}}}}});
  KalshiClient client(std::nullopt, std::nullopt, fake.base_url());

  EXPECT_EQ(client.get("/live_data/milestone/empty"), nlohmann::json::object());
  EXPECT_EQ(client.get("/live_data/milestone/ok")["live_data"]["details"]["a"], 1);
  EXPECT_EQ(client.get_text("/live_data/milestone/text"), "<html>maintenance</html>");
  EXPECT_THROW(client.get("/live_data/milestone/text"), KalshiParseError);
}

TEST_F(KalshiClientTest, HttpErrorsOtherThan429AreThrownAtOnce) {
  KalshiClient client(std::nullopt, std::nullopt, fake.base_url());
  for (const int status : {400, 404, 500, 503}) {
    SCOPED_TRACE(status);
    fake.clear_requests();
    fake.fail_next("/markets", 1, status, R"({"error": {"code": "x", "message": "nope"}})");
    try {
      client.get("/markets", {{"status", "open"}});
      FAIL() << "expected an HTTP error";
    } catch (const KalshiHttpError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_NE(e.body().find("nope"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).rfind("Kalshi GET /markets -> " + std::to_string(status), 0),
                0u)
          << e.what();
    }
    EXPECT_EQ(fake.request_count("/markets"), 1);
  }
  // The same path keeps working afterwards (the handle is reused).
  EXPECT_TRUE(client.get("/markets").contains("markets"));
}

TEST_F(KalshiClientTest, NetworkFailuresAreTransportErrors) {
  int closed_port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);  // nothing listens there now
  }
  KalshiClient client(std::nullopt, std::nullopt,
                      "http://127.0.0.1:" + std::to_string(closed_port) + "/trade-api/v2");
  EXPECT_THROW(client.get("/markets"), KalshiTransportError);
  EXPECT_THROW(client.post("/portfolio/events/orders", nlohmann::ordered_json::object()),
               KalshiTransportError);
}

TEST_F(KalshiClientTest, FailedPostLogsItsReplyAndIsNeverRetriedOrPaced) {
  fake.set_public_key(testing::test_rsa_key().public_pem, kKeyId);
  KalshiClient client(kKeyId, testing::test_rsa_key().private_pem, fake.base_url());
  std::string long_body = "{\"error\": \"";
  for (int i = 0; i < 400; ++i) long_body += "\xC3\xA9";  // "é", two bytes each
  long_body += "\"}";
  for (const int status : {429, 500}) {
    SCOPED_TRACE(status);
    fake.clear_requests();
    fake.fail_next("/portfolio/events/orders", 1, status, long_body, "1");
    LogCapture log(log_kalshi());
    const double gate_before = kalshi_test_hooks::read_next_at();
    EXPECT_THROW(client.post("/portfolio/events/orders", nlohmann::ordered_json{{"ticker", "X"}}),
                 KalshiHttpError);
    EXPECT_EQ(fake.request_count("/portfolio/events/orders"), 1);
    EXPECT_EQ(kalshi_test_hooks::read_next_at(), gate_before);
    EXPECT_TRUE(log.has("Kalshi POST /portfolio/events/orders -> " + std::to_string(status) + ": " +
                        first_code_points(long_body, 300)));
  }
}

// ---- read gate and 429 ----------------------------------------------------------

// The read slots the gate handed out (gate clock seconds), in the order taken.
static std::mutex slot_starts_lock;
static std::vector<double> slot_starts;
static void record_slot_start(double start) {
  std::lock_guard guard(slot_starts_lock);
  slot_starts.push_back(start);
}

TEST_F(KalshiClientTest, ReadsOfAllClientsAndThreadsStartAtLeastTheGapApart) {
  KalshiClient shared(std::nullopt, std::nullopt, fake.base_url());
  KalshiClient other(std::nullopt, std::nullopt, fake.base_url());
  auto run_readers = [&](int each) {
    auto reader = [each](KalshiClient& client) {
      for (int i = 0; i < each; ++i) client.get("/series");
    };
    std::thread a(reader, std::ref(shared)), b(reader, std::ref(shared)),
        c(reader, std::ref(other));
    a.join();
    b.join();
    c.join();
  };
  fake.clear_requests();
  slot_starts.clear();
  kalshi_test_hooks::set_slot_observer(record_slot_start);
  constexpr int kEach = 4;
  run_readers(kEach);
  kalshi_test_hooks::set_slot_observer(nullptr);

  // Every read of both clients and all three threads took a slot of the one gate, and no two
  // slots start within one gap. (Arrival times at the server would jitter with the machine's
  // load; the slots are what the gate promises.)
  ASSERT_EQ(fake.requests("/series").size(), 3u * kEach);
  ASSERT_EQ(slot_starts.size(), 3u * kEach);
  std::vector<double> starts = slot_starts;
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], kKalshiReadMinGap - 1e-9)
        << "slots " << i - 1 << " and " << i;
}

TEST_F(KalshiClientTest, Retries429WithSharedBackOff) {
  struct Case {
    const char* name;
    std::optional<std::string> retry_after;
    std::vector<double> back_offs;
  };
  const Case cases[] = {
      {"no header", std::nullopt, {1, 2, 4}},
      {"30 is capped at 10", "30", {10, 10, 10}},
      {"0 is ignored", "0", {1, 2, 4}},
      {"a date is ignored", "Wed, 21 Oct 2015 07:28:00 GMT", {1, 2, 4}},
      {"fractions count", "2.5", {2.5, 2.5, 2.5}},
      {"negative is ignored", "-3", {1, 2, 4}},
  };
  const std::string body = R"({"error": "too many requests"})";
  fake.set_public_key(testing::test_ed25519_key().public_pem);
  fake.set_balance_cents(500);
  KalshiClient client(kKeyId, testing::test_ed25519_key().private_pem, fake.base_url());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kalshi_test_hooks::reset_read_gate();
    use_recorded_sleeps();
    fake.clear_requests();
    fake.fail_next("/portfolio/balance", 3, 429, body, c.retry_after);

    EXPECT_EQ(client.get("/portfolio/balance", {}, true).value("balance", 0), 500);
    // Each back-off moved the shared next-read time; the gate then waited it out.
    const auto waited = sleeps();
    ASSERT_EQ(waited.size(), c.back_offs.size());
    for (std::size_t i = 0; i < waited.size(); ++i) {
      EXPECT_LE(waited[i], c.back_offs[i] + 1e-6) << "attempt " << i + 1;
      EXPECT_GE(waited[i], c.back_offs[i] - 0.5) << "attempt " << i + 1;
    }
    // Every attempt was signed afresh and verified.
    const auto seen = fake.requests("/portfolio/balance");
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) EXPECT_EQ(r.signature, SignatureCheck::kValid);
  }
}

TEST_F(KalshiClientTest, ABackOffHoldsEveryClient) {
  fake.fail_next("/markets", 1, 429, R"({"error": "too many requests"})", "0.5");
  KalshiClient refused(std::nullopt, std::nullopt, fake.base_url());
  KalshiClient bystander(std::nullopt, std::nullopt, fake.base_url());
  std::thread first([&] { refused.get("/markets"); });
  ASSERT_TRUE(fake.wait_for_requests("/markets", 1));
  const auto refusal = fake.requests("/markets").at(0).received;
  const double refused_at = std::chrono::duration<double>(refusal.time_since_epoch()).count();
  // Once the refused client has backed off, a read of any client waits too.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kalshi_test_hooks::read_next_at() < refused_at + 0.45 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bystander.get("/series");
  first.join();
  const auto bystanders_read = fake.requests("/series").at(0).received;
  EXPECT_GE(std::chrono::duration<double>(bystanders_read - refusal).count(), 0.45);
}

TEST_F(KalshiClientTest, TheFourth429InARowIsThrown) {
  use_recorded_sleeps();
  fake.fail_next("/markets", 4, 429, R"({"error": "too many requests"})");
  KalshiClient client(std::nullopt, std::nullopt, fake.base_url());
  try {
    client.get("/markets");
    FAIL() << "expected a 429";
  } catch (const KalshiHttpError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_NE(std::string(e.what()).find("429"), std::string::npos);
  }
  EXPECT_EQ(fake.request_count("/markets"), 4);
  EXPECT_EQ(sleeps().size(), 3u);
}

// ---- loaders ----------------------------------------------------------------------

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(KalshiClientTest, LoadFromEnvironment) {
  TempDir home;
  testing::write_file(home / "key.pem", testing::test_rsa_key().private_pem);
  const std::string key_path = (home / "key.pem").string();
  const std::string missing = (home / "missing.pem").string();
  struct Case {
    const char* name;
    std::optional<std::string> key_id;
    std::optional<std::string> path;
    bool credentials;
    std::string warning;
  };
  const Case cases[] = {
      {"both", kKeyId, key_path, true, ""},
      {"white space around both", std::string("  ") + kKeyId + "\n", " " + key_path + "\t", true,
       ""},
      {"home directory", kKeyId, std::string("~/key.pem"), true, ""},
      {"key id only", kKeyId, std::nullopt, false, ""},
      {"empty path", kKeyId, std::string("  "), false, ""},
      {"path only", std::nullopt, key_path, false, ""},
      {"unreadable path", kKeyId, missing, false,
       "Couldn't read Kalshi private key at " + missing + ": No such file or directory"},
      {"a folder", kKeyId, home.path().string(), false,
       "Couldn't read Kalshi private key at " + home.path().string() + ": Is a directory"},
  };
  EnvGuard home_env("HOME", home.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard id("KALSHI_API_KEY_ID", c.key_id);
    EnvGuard path("KALSHI_PRIVATE_KEY_PATH", c.path);
    LogCapture log(log_kalshi());
    const auto client = load_kalshi_client_from_env(fake.base_url() + "/");
    EXPECT_EQ(client->has_credentials(), c.credentials);
    EXPECT_EQ(client->base_url(), fake.base_url());
    if (c.key_id) {
      EXPECT_EQ(client->api_key_id().value_or(""), kKeyId);
    }
    const auto lines = log.lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      EXPECT_TRUE(log.has(c.warning)) << (lines.empty() ? "" : lines.front());
    }
  }
}

class ScriptedSource : public KalshiCredentialSource {
 public:
  enum class Mode { kStored, kNothing, kBroken };
  explicit ScriptedSource(Mode mode) : mode_(mode) {}
  std::optional<KalshiCredentials> load() override {
    if (mode_ == Mode::kBroken) throw std::runtime_error("keychain locked");
    if (mode_ == Mode::kNothing) return std::nullopt;
    return KalshiCredentials{"stored-id", testing::test_ed25519_key().private_pem};
  }

 private:
  Mode mode_;
};

TEST_F(KalshiClientTest, LoadFromCredentialSourceOrEnvironment) {
  TempDir dir;
  testing::write_file(dir / "key.pem", testing::test_rsa_key().private_pem);
  EnvGuard id("KALSHI_API_KEY_ID", std::string("env-id"));
  EnvGuard path("KALSHI_PRIVATE_KEY_PATH", (dir / "key.pem").string());
  using Mode = ScriptedSource::Mode;
  struct Case {
    const char* name;
    std::optional<Mode> source;
    std::optional<std::string> key_id;
    bool warned;
  };
  const Case cases[] = {
      {"stored", Mode::kStored, "stored-id", false},
      {"nothing stored", Mode::kNothing, std::nullopt, false},
      {"store broken", Mode::kBroken, "env-id", true},
      {"no store installed", std::nullopt, "env-id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_kalshi_credential_source(c.source ? std::make_shared<ScriptedSource>(*c.source) : nullptr);
    LogCapture log(log_kalshi());
    const auto client = load_kalshi_client(fake.base_url());
    EXPECT_EQ(client->has_credentials(), c.key_id.has_value());
    EXPECT_EQ(client->api_key_id(), c.key_id);
    EXPECT_EQ(client->base_url(), fake.base_url());
    EXPECT_EQ(log.has("Credential store unavailable (keychain locked) — using environment"),
              c.warned);
    EXPECT_EQ(log.lines().size(), c.warned ? 1u : 0u);
  }
  set_kalshi_credential_source(nullptr);
}

TEST(KalshiUrlEncode, KeepsUnreservedAndEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"KXNBAGAME-26MAR14LALBOS", "KXNBAGAME-26MAR14LALBOS"},
      {"a.b_c~d", "a.b_c~d"},
      {"a b", "a%20b"},
      {"a/b?c&d=e#f", "a%2Fb%3Fc%26d%3De%23f"},
      {"1+1%", "1%2B1%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(url_encode(text), encoded) << text;
}

TEST(KalshiSigningPath, BasePathAndSignedPath) {
  EXPECT_EQ(base_path_of("https://api.example.com/trade-api/v2"), "/trade-api/v2");
  EXPECT_EQ(base_path_of("https://api.example.com/trade-api/v2//"), "/trade-api/v2");
  EXPECT_EQ(base_path_of("http://127.0.0.1:8080"), "");
  EXPECT_EQ(kalshi_signed_path("/trade-api/v2", "/portfolio/balance"),
            "/trade-api/v2/portfolio/balance");
  EXPECT_EQ(kalshi_signed_path("/trade-api/v2", "/portfolio/settlements?limit=5"),
            "/trade-api/v2/portfolio/settlements");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode("abc"), "YWJj");
}

}  // namespace
}  // namespace quorvane
