// The control interface of the built engine, driven from outside: a paper
// engine started as the desktop starts it, but trading from its first tick,
// with its own HOME and data folder and its exchange on a closed loopback
// port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/controlled_engine.h"
#include "tests/support/held_port.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using quorvane::testing::ControlledEngine;
using quorvane::testing::ControlReply;
using quorvane::testing::HeldPort;
using quorvane::testing::RawHttpClient;
using quorvane::testing::read_file;
using quorvane::testing::reply_body;
using quorvane::testing::reply_header;
using quorvane::testing::reply_status;
using quorvane::testing::TempDir;

// Sends `request` as written and returns the whole reply.
std::string raw_http(int port, const std::string& request) {
  // Each call opens a new loopback connection, sends the request unchanged and appends whatever
  // arrives until the server closes or a receive waits 10 seconds, so requests should carry
  // Connection: close or every call takes the full timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The receive timeout bounds each recv: a server that keeps the connection open makes recv fail
  // after 10 idle seconds, which ends the loop instead of hanging the test.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  // If connect fails the reply stays empty, so raw_status returns -1 and the caller's status check
  // fails rather than blocking.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, request.data(), request.size(), 0);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Reads the three-digit code from the status line at the start of the reply, e.g. "HTTP/1.1 401
// Unauthorized" gives 401; an empty reply or anything not HTTP/1.0 or 1.1 gives -1.
int raw_status(const std::string& reply) {
  std::smatch m;
  if (std::regex_search(reply, m, std::regex("^HTTP/1\\.[01] (\\d{3})"))) return std::stoi(m[1]);
  return -1;
}

// Connection: close makes the server end the connection after its reply, which is what stops
// raw_http's read loop; each extra header must end in CRLF because the last CRLF here only closes
// the head.
std::string raw_get(const std::string& path, const std::string& extra_headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers +
         "\r\n";
}

// Masks with 07777 so the setuid, setgid and sticky bits are kept and a mode compares exactly
// against 0700 or 0600; if stat fails, st stays zeroed and the result is 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// One engine shared by the tests that only read or make reversible changes;
// like every engine here it trades from its first tick.
class SharedEngineTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so the folder exists before
  // the engine uses its path and outlives the engine.
  struct Shared {
    TempDir dir;
    ControlledEngine engine{dir.path()};
  };
  // Runs once before the first test of the suite; all these tests then share one running engine,
  // so each must leave it as it found it.
  static void SetUpTestSuite() {
    shared_ = new Shared();
    engine_ = &shared_->engine;
    engine_->start({.start_paused = false});
  }
  // Deleting Shared stops the engine before removing its folder; the static pointers are cleared
  // so nothing reaches the freed engine.
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
    engine_ = nullptr;
  }
  static Shared* shared_;
  static ControlledEngine* engine_;
};
SharedEngineTest::Shared* SharedEngineTest::shared_ = nullptr;
ControlledEngine* SharedEngineTest::engine_ = nullptr;

TEST_F(SharedEngineTest, PublishesPortInTheRuntimeFileAndKeepsTheTokenPrivate) {
  ControlledEngine& e = *engine_;
  const std::string text = read_file(e.runtime_path());
  const Json info = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  // ordered_json keeps keys in the order they appear in the file, so this checks the exact field
  // order and that there are exactly five fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "host", "pid", "paper", "started_ts"}));
  EXPECT_EQ(info["host"], "0.0.0.0");
  EXPECT_EQ(info["pid"], e.process().pid());
  EXPECT_EQ(info["paper"], true);
  EXPECT_TRUE(info["started_ts"].is_number_float());
  // rfind with position 0 is a starts-with test: the file must open with a brace, a newline and
  // two-space indentation, with port as the first field.
  EXPECT_EQ(text.rfind("{\n  \"port\": ", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  // The runtime file lives at runtime_path, not in the data folder.
  EXPECT_FALSE(fs::exists(e.data() / "runtime.json"));

  const std::string log = e.process().err();
  // Both token lines must appear: the engine writes a new token and then reads the saved one back,
  // so the token it serves is the one on disk.
  EXPECT_NE(log.find("[API] auto-selected free port " + std::to_string(e.port())),
            std::string::npos);
  EXPECT_NE(log.find("[API] Listening on http://0.0.0.0:" + std::to_string(e.port())),
            std::string::npos);
  EXPECT_NE(log.find("[creds] generated this install's API token"), std::string::npos);
  EXPECT_NE(log.find("[API] using this install's saved API token"), std::string::npos);

  // The token: 32 URL-safe characters, private file, private folder, never shown.
  EXPECT_TRUE(std::regex_match(e.token(), std::regex("[A-Za-z0-9_-]{32}")));
  // The folder is owner-only (0700) and the token file owner read-write only (0600).
  EXPECT_EQ(mode_of(e.home() / ".quorvane"), 0700u);
  EXPECT_EQ(mode_of(e.home() / ".quorvane" / "api_token"), 0600u);
  // The token must appear in none of the runtime file, stderr or stdout.
  EXPECT_EQ(text.find(e.token()), std::string::npos);
  EXPECT_EQ(log.find(e.token()), std::string::npos);
  EXPECT_EQ(e.process().out().find(e.token()), std::string::npos);
}

TEST_F(SharedEngineTest, EveryRouteButTheUiNeedsTheExactBearerToken) {
  ControlledEngine& e = *engine_;
  const std::string token = e.token();
  // Each variant must be refused: no header at all, a lowercase scheme, two blanks after the
  // scheme, other schemes, and the token with its first character dropped.
  for (const std::string& header : std::vector<std::string>{
           std::string(), "Authorization: bearer " + token + "\r\n",
           "Authorization: Bearer  " + token + "\r\n", "Authorization: Token " + token + "\r\n",
           "Authorization: Basic " + token + "\r\n",
           "Authorization: Bearer " + token.substr(1) + "\r\n"}) {
    const std::string reply = raw_http(e.port(), raw_get("/status", header));
    // Every refusal gets the same 401 body, and the reply never echoes the token back.
    EXPECT_EQ(raw_status(reply), 401) << header;
    EXPECT_NE(reply.find(R"({"detail":"Invalid or missing token"})"), std::string::npos);
    EXPECT_EQ(reply.find(token), std::string::npos);
  }
  // /config is refused without a token as well.
  EXPECT_EQ(raw_status(raw_http(e.port(), raw_get("/config"))), 401);
  // The helper's request is accepted where the raw ones are not, and dry_run true confirms this is
  // the paper engine.
  const ControlReply status = e.get("/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body["dry_run"], true);
}

TEST_F(SharedEngineTest, PreflightNeedsNoToken) {
  const std::string reply =
      raw_http(engine_->port(),
               "OPTIONS /config HTTP/1.1\r\nHost: x\r\nConnection: close\r\nOrigin: "
               "http://tauri.localhost\r\n"
               "Access-Control-Request-Method: PATCH\r\n"
               "Access-Control-Request-Headers: authorization,content-type\r\n\r\n");
  // The preflight sends no Authorization header yet gets 200, and the allowed headers echo the
  // requested list.
  EXPECT_EQ(raw_status(reply), 200);
  EXPECT_NE(reply.find("Access-Control-Allow-Origin: *"), std::string::npos);
  EXPECT_NE(reply.find("Access-Control-Allow-Headers: authorization,content-type"),
            std::string::npos);
}

TEST_F(SharedEngineTest, UiIsServedWithoutTokenAndNothingOutsideIt) {
  ControlledEngine& e = *engine_;
  const std::string page = raw_http(e.port(), raw_get("/ui/"));
  // The UI page is served with no token.
  EXPECT_EQ(raw_status(page), 200);
  EXPECT_NE(page.find("<title>Marrowind</title>"), std::string::npos);

  // The per-user token file is the prize: no path may reach it.
  const std::string up = "/../../../../../../../../../..";
  const std::string token_file = (e.home() / ".quorvane" / "api_token").string();
  // Variants: plain dots, percent-encoded dots, encoded slashes, uppercase encodings, a doubled
  // slash that makes the rest absolute, and a short climb to the system password file.
  for (const std::string& path : std::vector<std::string>{
           "/ui" + up + token_file,
           "/ui/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e" + token_file,
           "/ui/..%2f..%2f..%2f..%2f..%2f..%2f..%2f..%2f..%2f.." + token_file,
           "/ui/%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E" + token_file,
           "/ui//" + token_file, "/ui/../../etc/passwd"}) {
    const std::string reply = raw_http(e.port(), raw_get(path));
    // None may succeed; the reply must hold neither the token nor "root:", the start of the
    // password file's first line.
    EXPECT_NE(raw_status(reply), 200) << path;
    EXPECT_EQ(reply.find(e.token()), std::string::npos) << path;
    EXPECT_EQ(reply.find("root:"), std::string::npos) << path;
  }
}

TEST_F(SharedEngineTest, ParametersOutOfBoundsAre422) {
  ControlledEngine& e = *engine_;
  // Each value lies just past a bound; 168 hours and limit 500 below are accepted, so those upper
  // bounds are inclusive and limit 0 lies below the range.
  for (const std::string path : {"/trades?limit=0", "/trades?limit=501", "/history?hours=168.5",
                                 "/events?limit=201", "/logs?lines=5001"}) {
    const ControlReply reply = e.get(path);
    EXPECT_EQ(reply.status, 422) << path;
    // Validation errors are 422 with detail as an array.
    EXPECT_TRUE(reply.body["detail"].is_array()) << path;
  }
  // /paper/deposit with no body is a validation error, not a server error.
  EXPECT_EQ(e.call("POST", "/paper/deposit").status, 422);
  EXPECT_EQ(e.call("GET", "/history?hours=168").status, 200);
  EXPECT_EQ(e.call("GET", "/trades?limit=500").status, 200);
}

TEST_F(SharedEngineTest, PatchRoundTripsToConfigAndTheSavedSettings) {
  ControlledEngine& e = *engine_;
  // A patch must show up in the reply, in GET /config and in the saved settings file in the data
  // folder.
  const ControlReply patched = e.call("PATCH", "/config", R"({"tp_pct": 0.12})");
  ASSERT_EQ(patched.status, 200) << patched.text;
  EXPECT_EQ(patched.body["updated"]["tp_pct"]["new"], 0.12);
  EXPECT_EQ(e.call("GET", "/config").body["tp_pct"], 0.12);
  const Json settings =
      Json::parse(read_file(e.data() / "veltrix_paper_config.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings["tp_pct"], 0.12);

  const Json before = e.call("GET", "/config").body;
  // One bad field refuses the whole patch: max_positions is not applied, the config stays exactly
  // as before, and the integer 1 is reported as 1.0.
  const ControlReply refused = e.call("PATCH", "/config", R"({"max_positions": 5, "tp_pct": 1})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, Json({{"detail", "tp_pct=1.0 out of range [0.005, 0.5]"}}));
  EXPECT_EQ(e.call("GET", "/config").body, before);

  EXPECT_EQ(e.call("PATCH", "/config", "{}").body["detail"], "No fields provided");
  EXPECT_EQ(e.call("PATCH", "/config", R"({"strategy": "hunch"})").body["detail"],
            "Unknown strategy: 'hunch'. Valid: ['lognormal', 'market_favorites', "
            "'simple_favorites', 'simple_underdogs']");
  // Only the start of the message is compared, since it goes on to list every sport key.
  EXPECT_EQ(e.call("PATCH", "/config", R"({"sports_disabled": ["xfl"]})")
                .body["detail"]
                .get<std::string>()
                .rfind("Unknown sport keys: ['xfl']. Valid: ['brasileiro', 'bundesliga', ", 0),
            0u);
  // Entries are trimmed, lowercased, cleared of empties and sorted: [" NBA", "", "mls"] becomes
  // ["mls", "nba"].
  const ControlReply normalised =
      e.call("PATCH", "/config", R"({"sports_disabled": [" NBA", "", "mls"]})");
  EXPECT_EQ(normalised.status, 200);
  EXPECT_EQ(normalised.body["current"]["sports_disabled"], Json::array({"mls", "nba"}));
  // The path form of the sport call also rejects an unknown sport, naming it as sent.
  EXPECT_EQ(e.call("POST", "/sports/XFL/disable")
                .body["detail"]
                .get<std::string>()
                .rfind("Unknown sport 'XFL'. Valid: [", 0),
            0u);
}

TEST_F(SharedEngineTest, PauseResumeAndStatusFlags) {
  ControlledEngine& e = *engine_;
  EXPECT_EQ(e.call("POST", "/pause").body["paused"], true);
  EXPECT_EQ(e.call("GET", "/status").body["paused"], true);
  // Resume reports the state it found in was_paused; the test ends resumed, so the shared engine
  // keeps trading for the tests after it.
  EXPECT_EQ(e.call("POST", "/resume").body, Json({{"paused", false}, {"was_paused", true}}));
  const Json status = e.call("GET", "/status").body;
  EXPECT_EQ(status["paused"], false);
  EXPECT_EQ(status["awaiting_strategy"], false);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["platform"], "kalshi");
}

TEST_F(SharedEngineTest, SimulationLockedEngineRefusesToGoLive) {
  // The engine was started locked to simulation, and the control interface cannot lift that lock.
  const ControlReply refused = engine_->post("/dry-run/off");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["detail"],
            "This bot is simulation-locked (--dry-run) and cannot go live.");
}

TEST_F(SharedEngineTest, TheTokenIsComparedAsSentWithoutDecoding) {
  ControlledEngine& e = *engine_;
  const std::string token = e.token();
  // The header is compared as sent: a percent-encoded scheme letter or a %20 in place of the blank
  // is not decoded, so both are refused.
  for (const std::string& header : std::vector<std::string>{
           "Authorization: %42earer " + token + "\r\n",
           "Authorization: Bearer%20" + token + "\r\n",
       }) {
    const std::string reply = raw_http(e.port(), raw_get("/status", header));
    EXPECT_EQ(raw_status(reply), 401) << header;
    EXPECT_NE(reply.find(R"({"detail":"Invalid or missing token"})"), std::string::npos);
  }
  // Blanks around a field value are not part of it (RFC 9110 section 5.5),
  // so a blank after the token is not seen.
  EXPECT_EQ(raw_status(
                raw_http(e.port(), raw_get("/status", "Authorization: Bearer " + token + " \r\n"))),
            200);
}

// Starts its own engine with a token holding a percent sequence, to show the token is matched
// literally.
TEST(ControlBlackbox, ATokenHoldingAnEscapeWorksExactlyAsWritten) {
  TempDir dir;
  ControlledEngine e(dir.path());
  ASSERT_NO_FATAL_FAILURE(
      e.start({.start_paused = false, .extra_args = {"--api-token", "ab%41cd"}}));
  EXPECT_EQ(raw_status(raw_http(e.port(), raw_get("/status", "Authorization: Bearer ab%41cd\r\n"))),
            200);
  // The decoded form, a double-encoded form, a case change inside the escape and a %20 separator
  // are all refused.
  for (const std::string header :
       {"Authorization: Bearer abAcd\r\n", "Authorization: Bearer ab%2541cd\r\n",
        "Authorization: Bearer ab%41CD\r\n", "Authorization: Bearer%20ab%41cd\r\n"}) {
    EXPECT_EQ(raw_status(raw_http(e.port(), raw_get("/status", header))), 401) << header;
  }
  // The token given on the command line never reaches stderr.
  EXPECT_EQ(e.process().err().find("ab%41cd"), std::string::npos);
}

TEST_F(SharedEngineTest, APostWithoutABodyIsAnsweredAtOnce) {
  ControlledEngine& e = *engine_;
  // What `curl -X POST -H "Authorization: Bearer ..." .../resume` sends: no
  // Content-Length, no Transfer-Encoding, the connection kept open.
  RawHttpClient client(e.port());
  // The client neither sends a body nor closes, so a server that waited for a body or for the
  // close would never answer.
  ASSERT_TRUE(client.send("POST /resume HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(e.port()) +
                          "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nAuthorization: Bearer " +
                          e.token() + "\r\n\r\n"));
  const std::string reply = client.next_reply();
  EXPECT_EQ(reply_status(reply), 200) << reply;
  const Json body = Json::parse(reply_body(reply), nullptr, false);
  EXPECT_EQ(body["paused"], false) << reply;
}

TEST_F(SharedEngineTest, ANumberBeyondADoubleIs422AndNeverLogged) {
  ControlledEngine& e = *engine_;
  // 1e400 is beyond the largest double, so it must be refused as a validation error.
  const ControlReply refused = e.call("PATCH", "/config", R"({"max_positions":1e400})");
  EXPECT_EQ(refused.status, 422) << refused.text;
  // The error points at the field by its loc path, and the number itself appears neither in the
  // reply nor in the log.
  EXPECT_EQ(refused.body["detail"][0]["loc"], Json::array({"body", "max_positions"}));
  EXPECT_EQ(refused.body.dump().find("1e400"), std::string::npos);
  EXPECT_EQ(e.process().err().find("1e400"), std::string::npos);
}

TEST_F(SharedEngineTest, SlowHalfSentRequestsKeepNobodyOut) {
  ControlledEngine& e = *engine_;
  // 120 clients, no token needed, each send part of a request head and then
  // drip one more byte now and then, never finishing it.
  std::vector<std::unique_ptr<RawHttpClient>> slow;
  // Each of the 120 connections sends an unfinished head with no token, holding whatever the
  // server sets aside per connection.
  for (int i = 0; i < 120; ++i) {
    slow.push_back(std::make_unique<RawHttpClient>(e.port()));
    ASSERT_TRUE(slow.back()->send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  std::atomic<bool> done{false};
  // Sends one byte to every slow client about every 500 ms (five 100 ms sleeps), so they keep
  // making progress; done is checked between sleeps so join returns within about 100 ms.
  std::thread dripper([&] {
    while (!done) {
      for (auto& client : slow) client->send("a");
      for (int i = 0; i < 5 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // While all 120 are held, an authorised request gets 200, a tokenless one gets 401 (it is still
  // read and judged), and a second authorised one gets 200.
  const int status = e.call("GET", "/status").status;
  const int refused = raw_status(raw_http(e.port(), raw_get("/status")));
  const int again = e.call("GET", "/status").status;
  // The dripper is stopped and joined before checking; slow is declared before it, so the clients
  // are destroyed only after the thread has ended.
  done = true;
  dripper.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(refused, 401);
  EXPECT_EQ(again, 200);
}

TEST_F(SharedEngineTest, PipelinedRequestsAreEachAnsweredInOrder) {
  ControlledEngine& e = *engine_;
  const auto request = [&](const std::string& line, const std::string& extra = "") {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + e.token() + "\r\n" +
           extra + "\r\n";
  };
  RawHttpClient client(e.port());
  // Four requests go out in one write; only the last asks to close.
  ASSERT_TRUE(client.send(request("GET /status") + request("GET /config") + request("POST /pause") +
                          request("POST /resume", "Connection: close\r\n")));
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    const std::string reply = client.next_reply();
    EXPECT_EQ(reply_status(reply), 200) << i << ": " << reply;
    bodies.push_back(reply_body(reply));
  }
  // Replies are matched by body prefix; the was_paused values in the last two prove pause was
  // answered before resume.
  EXPECT_EQ(bodies[0].rfind(R"({"running":true,)", 0), 0u) << bodies[0];
  EXPECT_EQ(bodies[1].rfind(R"({"min_edge_after_fees":)", 0), 0u) << bodies[1];
  EXPECT_EQ(bodies[2], R"({"paused":true,"was_paused":false})");
  EXPECT_EQ(bodies[3], R"({"paused":false,"was_paused":true})");
  // An empty remainder means the server closed right after the fourth reply.
  EXPECT_EQ(client.until_close(), "");  // closed after the last, as asked
}

TEST_F(SharedEngineTest, UiRedirectIsRelativeAndUiRepliesCarryTheContentPolicy) {
  ControlledEngine& e = *engine_;
  const std::string redirect = raw_http(e.port(), raw_get("/ui"));
  EXPECT_EQ(raw_status(redirect), 307);
  // The relative "ui/" resolves against /ui to /ui/, whatever host or path prefix the page was
  // reached through.
  EXPECT_EQ(reply_header(redirect, "Location"), "ui/");
  // The policy header is on the redirect, the index page and a missing file's reply alike.
  for (const std::string path : {"/ui", "/ui/", "/ui/missing.js"}) {
    EXPECT_EQ(reply_header(raw_http(e.port(), raw_get(path)), "Content-Security-Policy"),
              "script-src 'self'; object-src 'none'")
        << path;
  }
}

// Where a copied or installed engine finds its web UI: beside itself, or
// under <prefix>/share/quorvane-engine/ for <prefix>/bin; never the checkout.
TEST(ControlBlackbox, ACopiedEngineServesTheWebUiOfItsOwnPlace) {
  // Each layout places a copy of the engine binary and, optionally, a web UI folder under a fresh
  // prefix.
  struct Layout {
    std::string program;  // relative to the prefix
    std::string webui;    // relative to the prefix; empty: none
  };
  // Installed layout with a share folder, a portable layout beside the binary, and an installed
  // layout with no UI at all.
  for (const Layout& layout :
       {Layout{"bin/quorvane-engine", "share/quorvane-engine/webui"},
        Layout{"quorvane-engine", "webui"}, Layout{"bin/quorvane-engine", ""}}) {
    TempDir prefix;
    const fs::path program = prefix / layout.program;
    fs::create_directories(program.parent_path());
    fs::copy_file(quorvane::testing::engine_binary(), program);
    // The title holds the UI folder's path, so the served page proves which folder it came from.
    const std::string marker = "<title>" + layout.webui + "</title>";
    if (!layout.webui.empty()) {
      fs::create_directories(prefix / layout.webui);
      std::ofstream(prefix / layout.webui / "index.html") << marker;
    }
    // The engine's home and data live under the same prefix as the copied program.
    ControlledEngine e(prefix / "engine");
    ASSERT_NO_FATAL_FAILURE(e.start({.start_paused = false, .program = program.string()}))
        << layout.program;
    const std::string page = raw_http(e.port(), raw_get("/ui/"));
    // With no UI beside the copy, nothing is served and the checkout's own page never appears,
    // only a log line.
    if (layout.webui.empty()) {
      EXPECT_NE(raw_status(page), 200) << page;  // the checkout's web UI is not served
      EXPECT_EQ(page.find("<title>Marrowind</title>"), std::string::npos) << page;
      EXPECT_NE(e.process().err().find("[API] No webui/ directory — web UI not served"),
                std::string::npos);
    } else {
      EXPECT_EQ(raw_status(page), 200) << layout.webui;
      EXPECT_NE(page.find(marker), std::string::npos) << page;
    }
  }
}

TEST(ControlBlackbox, ShutdownEndsTheEngineAtOnceWithItsFinalReport) {
  TempDir dir;
  ControlledEngine e(dir.path());
  ASSERT_NO_FATAL_FAILURE(e.start({.start_paused = false}));
  EXPECT_EQ(e.call("POST", "/shutdown").body, Json({{"shutdown", true}}));
  // Waits up to 20 seconds; no value means the process still runs, and the assertion prints its
  // stderr.
  const auto exit_status = e.process().wait(std::chrono::seconds(20));
  ASSERT_TRUE(exit_status.has_value()) << e.process().err();
  EXPECT_EQ(*exit_status, 0);
  const std::string log = e.process().err();
  // The log must show the request, the final report and the supervisor's stop.
  EXPECT_NE(log.find("[API] /shutdown requested — bot will exit after this tick"),
            std::string::npos);
  EXPECT_NE(log.find("FINAL REPORT"), std::string::npos);
  EXPECT_NE(log.find("[API] supervisor stopped (shutdown requested)."), std::string::npos);
}

TEST(ControlBlackbox, BusyRequestedPortMovesOn) {
  // HeldPort keeps its port bound for the whole test, so the engine must choose another.
  HeldPort held;
  TempDir dir;
  ControlledEngine e(dir.path());
  ASSERT_NO_FATAL_FAILURE(e.start({.start_paused = false, .api_port = held.port()}));
  EXPECT_NE(e.port(), held.port());
  EXPECT_NE(e.process().err().find("[API] port " + std::to_string(held.port()) +
                                   " is already in use (another instance or another app) — "
                                   "using " +
                                   std::to_string(e.port()) + " instead"),
            std::string::npos);
  // The moved port is the one in use and it answers.
  EXPECT_EQ(e.call("GET", "/status").status, 200);
}

TEST(ControlBlackbox, BusyStrictPortPublishesNothing) {
  HeldPort held;
  TempDir dir;
  ControlledEngine e(dir.path());
  // Started with launch, and readiness is judged from the log, because this engine never starts
  // listening.
  e.launch({.start_paused = false, .api_port = held.port(), .extra_args = {"--api-strict-port"}});
  const std::string port = std::to_string(held.port());
  // Waits up to 30 seconds for the supervisor's retry message.
  ASSERT_TRUE(e.process().wait_for_log(
      "[API] not yet listening on :" + port + " (port busy?) — supervisor will keep retrying",
      std::chrono::milliseconds(30000)))
      << e.process().err();
  EXPECT_NE(
      e.process().err().find("[API] port " + port + " is busy — waiting for it (strict port)"),
      std::string::npos);
  // While waiting, no runtime file is written and nothing reports listening.
  EXPECT_FALSE(fs::exists(e.runtime_path()));
  EXPECT_EQ(e.process().err().find("[API] Listening on"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::control
