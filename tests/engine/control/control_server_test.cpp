// The server around the pipeline: port choice, the kept listener, the
// relaunch loop and stopping, and how requests are read, over real loopback
// sockets.
#include "engine/control/control_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/route_table.h"
#include "tests/support/fake_venue.h"
#include "tests/support/held_port.h"
#include "tests/support/raw_http.h"

namespace quorvane::control {
namespace {

using quorvane::testing::FakeEngine;
using quorvane::testing::HeldPort;
using quorvane::testing::RawHttpClient;
using quorvane::testing::reply_body;
using quorvane::testing::reply_header;
using quorvane::testing::reply_status;

// Fixed token for every router in this file; replies are checked never to contain it.
constexpr const char* kToken = "test-token-0123456789abcdefABCDEF";

// A fake binder over a set of busy ports.
struct FakePorts {
  // busy lists the ports that fail to bind; tried records every port attempted, in order.
  explicit FakePorts(std::set<int> busy_ports = {}) : busy(std::move(busy_ports)) {}
  std::set<int> busy;
  std::vector<int> tried;
  // The first callable records each attempt and succeeds only off the busy set; the second stands
  // in for a system-assigned port and always gives 40000. The lambda captures this, so the binder
  // must not outlive the FakePorts.
  PortBinder binder() {
    return PortBinder{[this](int port) {
                        tried.push_back(port);
                        return busy.count(port) == 0;
                      },
                      [] { return std::optional<int>(40000); }};
  }
};

TEST(PortChoice, WalksForwardUnlessStrict) {
  FakePorts free_ports;
  EXPECT_EQ(choose_port(free_ports.binder(), 8787, false).port, 8787);

  // With 8787 busy the walk moves one up and binds 8788.
  FakePorts one_busy({8787});
  const PortChoice moved = choose_port(one_busy.binder(), 8787, false);
  EXPECT_EQ(moved.port, 8788);
  EXPECT_TRUE(moved.bound);

  // Strict mode tries only the requested port and reports it unbound instead of moving.
  FakePorts strict({8787});
  const PortChoice waiting = choose_port(strict.binder(), 8787, true);
  EXPECT_EQ(waiting.port, 8787);
  EXPECT_FALSE(waiting.bound);
  EXPECT_EQ(strict.tried, std::vector<int>{8787});

  FakePorts all_busy;
  // 8787 to 8807 is 21 ports: the requested one plus 20 more are tried, then the walk gives up
  // with the requested port, unbound.
  for (int p = 8787; p <= 8807; ++p) all_busy.busy.insert(p);
  const PortChoice crowded = choose_port(all_busy.binder(), 8787, false);
  EXPECT_EQ(crowded.port, 8787);
  EXPECT_FALSE(crowded.bound);
  EXPECT_EQ(all_busy.tried.size(), 21u);

  // From 65534 the walk reaches 65535; from 65535 it tries nothing higher.
  FakePorts top({65534});
  EXPECT_EQ(choose_port(top.binder(), 65534, false).port, 65535);
  FakePorts over({65535});
  choose_port(over.binder(), 65535, false);
  EXPECT_EQ(over.tried, std::vector<int>{65535});  // nothing above 65535 is tried

  FakePorts any;
  // Port 0 uses the system-assigned callable; when that yields nothing, choose_port throws.
  EXPECT_EQ(choose_port(any.binder(), 0, false).port, 40000);
  const PortBinder none{[](int) { return false; }, [] { return std::optional<int>(); }};
  EXPECT_THROW(choose_port(none, 0, false), std::runtime_error);
}

TEST(ControlServerPort, APortOutOfRangeIsRefusedRatherThanBoundUnderAnotherNumber) {
  // 65536 + p would be bound as p and published as 65536 + p.
  HeldPort probe;
  // A port of p + 65536 would be cut to p in 16 bits; the probe is released first so the refusal
  // cannot come from p being busy.
  const int wrapped = probe.port() + 65536;
  probe.release();
  for (const int port : {wrapped, -1}) {
    // Both the wrapped value and -1 are refused when the server is constructed.
    EXPECT_THROW(ControlServer(ServerSettings{"127.0.0.1", port, false}), std::invalid_argument)
        << port;
  }
}

class ControlServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<const Router> router() {
    return std::make_shared<const Router>(*world_.engine, kToken, std::nullopt);
  }
  // Returns -1 when no connection or reply comes, with a 2-second connect timeout.
  static int status_of(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    auto result = client.Get("/status", {{"Authorization", std::string("Bearer ") + kToken}});
    return result ? result->status : -1;
  }

  FakeEngine world_;
};

TEST_F(ControlServerTest, ServesOnASystemPortUntilStopped) {
  // Port 0 lets the system choose; server.port() reports the actual port after listening.
  ControlServer server(ServerSettings{"127.0.0.1", 0, false});
  server.start(router());
  ASSERT_TRUE(server.wait_listening());
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(status_of(server.port()), 200);

  httplib::Client client("127.0.0.1", server.port());
  auto preflight = client.Options("/status", {{"Origin", "http://x"},
                                              {"Access-Control-Request-Method", "GET"},
                                              {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  // The preflight echoes the requested header list and needs no token.
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization");

  // stop must return within 5 seconds, after which nothing answers, and a second stop does no
  // harm.
  const auto started = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(status_of(server.port()), -1);
  server.stop();  // twice is harmless
}

TEST_F(ControlServerTest, BusyPortMovesOnAndKeepsItsListener) {
  HeldPort held;
  ControlServer server(ServerSettings{"0.0.0.0", held.port(), false});
  server.start(router());
  ASSERT_TRUE(server.wait_listening());
  // The moved port stays within the 20 above the busy one, as in the PortChoice walk.
  EXPECT_GT(server.port(), held.port());
  EXPECT_LE(server.port(), held.port() + 20);
  EXPECT_EQ(status_of(server.port()), 200);

  // The chosen port is held: another server cannot take it.
  httplib::Server intruder;
  intruder.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  EXPECT_FALSE(intruder.bind_to_port("0.0.0.0", server.port()));
}

TEST_F(ControlServerTest, StrictPortWaitsAndTheRelaunchLoopTakesItOnceFree) {
  HeldPort held;
  ControlServer server(ServerSettings{"127.0.0.1", held.port(), true});
  server.start(router());
  // In strict mode the server does not listen while the port is busy but still reports the
  // requested port.
  EXPECT_FALSE(server.wait_listening(std::chrono::milliseconds(500)));
  EXPECT_EQ(server.port(), held.port());
  held.release();
  // The first relaunch comes after a 2-second back-off.
  EXPECT_TRUE(server.wait_listening(std::chrono::seconds(10)));
  EXPECT_EQ(status_of(held.port()), 200);
}

// request_line must include the HTTP version; each extra header must end in CRLF.
std::string head(const std::string& request_line, const std::string& extra = "") {
  return request_line + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\n" + extra +
         "\r\n";
}

class RunningServerTest : public ControlServerTest {
 protected:
  void SetUp() override {
    server_.start(router());
    ASSERT_TRUE(server_.wait_listening());
  }
  // Listens on a system-chosen loopback port; started before each test in SetUp.
  ControlServer server_{ServerSettings{"127.0.0.1", 0, false}};
};

TEST_F(RunningServerTest, APostWithoutABodyIsAnsweredAtOnce) {
  // As `curl -X POST` sends it: neither Content-Length nor Transfer-Encoding,
  // and the connection kept open.
  RawHttpClient client(server_.port());
  ASSERT_TRUE(
      client.send(head("POST /pause HTTP/1.1", "User-Agent: curl/7.88.1\r\nAccept: */*\r\n")));
  const std::string reply = client.next_reply();
  EXPECT_EQ(reply_status(reply), 200) << reply;
  // The reply comes while the connection stays open, and never echoes the token.
  EXPECT_EQ(reply_body(reply), R"({"paused":true,"was_paused":false})");
  EXPECT_EQ(reply.find(kToken), std::string::npos);
  // The connection stays usable.
  ASSERT_TRUE(client.send(head("POST /resume HTTP/1.1")));
  EXPECT_EQ(reply_body(client.next_reply()), R"({"paused":false,"was_paused":true})");
}

TEST_F(RunningServerTest, TheListenerQueueIsTheSystemMaximumAndThePortIsNotShared) {
  int somaxconn = 0;
  // A missing file leaves somaxconn at 0, which skips the test below.
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  // The accept queue of a listener, as `ss` reports it (Send-Q).
  const std::string command = "ss -ltnH 'sport = :" + std::to_string(server_.port()) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char state[32] = {0};
  int recv_q = -1, send_q = -1;
  const int read = std::fscanf(pipe, "%31s %d %d", state, &recv_q, &send_q);
  ::pclose(pipe);
  if (read != 3 || somaxconn <= 0) GTEST_SKIP() << "ss or somaxconn is not available";
  EXPECT_EQ(send_q, somaxconn);
  // Above 64 shows the backlog is not a small fixed value.
  EXPECT_GT(send_q, 64);

  // Without SO_REUSEPORT on our side, a socket asking to share the port is refused.
  const int intruder = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(intruder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  ::setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server_.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(intruder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(intruder);
}

// The threads of the server's event loops by id: the first loop's
// ("veltrix-api") and the others' ("veltrix-api-io"), each with the system
// call it is in.
struct LoopThread {
  // first marks the thread named "veltrix-api"; call is the system call number it is blocked in,
  // left -1 when it cannot be read.
  bool first = false;
  long call = -1;
};

// Scans this process's threads, keeping only event-loop threads by their comm name, keyed by
// thread id; an unreadable task folder gives an empty map through ec.
std::map<std::string, LoopThread> event_loop_threads() {
  std::map<std::string, LoopThread> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "veltrix-api" && name != "veltrix-api-io") continue;
    LoopThread thread{name == "veltrix-api"};
    // The first field of the syscall file is the call number; a thread not blocked reads
    // "running", which fails to parse and leaves -1.
    std::ifstream(task.path() / "syscall") >> thread.call;
    out[task.path().filename().string()] = thread;
  }
  return out;
}

// Some architectures have only epoll_pwait, hence the guard around epoll_wait.
bool waits_for_sockets(long call) {
#ifdef SYS_epoll_wait
  if (call == SYS_epoll_wait) return true;
#endif
  return call == SYS_epoll_pwait;
}

template <typename Done>
bool within_seconds(int seconds, Done done) {
  // Polls done with yields until it holds or the deadline passes; false means it timed out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The connections waiting in the accept queue of the listener on `port`, as
// `ss` reports it (Recv-Q); -1 when ss cannot tell.
int accept_queue(int port) {
  // For a listening socket Recv-Q is the number of connections waiting to be accepted.
  const std::string command = "ss -ltnH 'sport = :" + std::to_string(port) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char state[32] = {0};
  int recv_q = -1;
  const int read = std::fscanf(pipe, "%31s %d", state, &recv_q);
  ::pclose(pipe);
  // Any parse failure, including no matching listener, gives -1.
  return read == 2 ? recv_q : -1;
}

TEST_F(RunningServerTest, NewConnectionsAreAcceptedWhileALoopIsHeldUpByAHandler) {
  // One event loop is assumed per hardware thread; hardware_concurrency may return 0, hence the
  // floor of 1.
  const std::size_t loops = std::max(1u, std::thread::hardware_concurrency());
  if (loops < 2) GTEST_SKIP() << "one event loop only";
  // An initial queue other than 0 means ss is absent (-1) or the state is unexpected.
  if (accept_queue(server_.port()) != 0) GTEST_SKIP() << "ss is not available";
  const std::string preflight =
      "OPTIONS /status HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://x\r\n"
      "Access-Control-Request-Method: GET\r\n\r\n";
  // Every loop idle: waiting for its sockets, or (a loop with none yet) for
  // work; the first, which serves the first connection, for its sockets.
  std::map<std::string, LoopThread> idle;
  // Idle: every loop is in epoll, except that a loop other than the first may wait in futex for
  // work; all loops must be present.
  ASSERT_TRUE(within_seconds(10, [&] {
    idle = event_loop_threads();
    for (const auto& [id, thread] : idle) {
      if (!waits_for_sockets(thread.call) && (thread.first || thread.call != SYS_futex)) {
        return false;
      }
    }
    return idle.size() == loops;
  })) << "the event loops did not start";

  // /status reads the ledger on the loop that read the request: that loop
  // now waits for the lock.
  std::unique_lock ledger(world_.engine->ledger_mutex());
  RawHttpClient held(server_.port());
  ASSERT_TRUE(held.send(head("GET /status HTTP/1.1")));
  // The serving loop is the one now in futex that was not in futex when idle.
  ASSERT_TRUE(within_seconds(10, [&] {
    for (const auto& [id, thread] : event_loop_threads()) {
      if (thread.call == SYS_futex && idle[id].call != SYS_futex) return true;
    }
    return false;
  })) << "no event loop took the request";

  // New connections are accepted by the other loops meanwhile.
  std::vector<std::unique_ptr<RawHttpClient>> fresh;
  // One new connection per loop; an accept queue that drains to 0 shows the other loops accept
  // while one is blocked.
  for (std::size_t i = 0; i < loops; ++i) {
    fresh.push_back(std::make_unique<RawHttpClient>(server_.port()));
    ASSERT_TRUE(fresh.back()->connected());
  }
  EXPECT_TRUE(within_seconds(10, [&] { return accept_queue(server_.port()) == 0; }))
      << accept_queue(server_.port()) << " connections wait to be accepted";

  // Releasing the lock lets the held request finish; each fresh connection then gets a tokenless
  // preflight answered.
  ledger.unlock();
  EXPECT_EQ(reply_status(held.next_reply()), 200);
  for (auto& client : fresh) {
    ASSERT_TRUE(client->send(preflight));
    EXPECT_EQ(reply_status(client->next_reply()), 200);
  }
}

TEST_F(RunningServerTest, AnExpectedBodyIsAskedFor) {
  RawHttpClient client(server_.port());
  ASSERT_TRUE(client.send(head("PATCH /config HTTP/1.1",
                               "Content-Type: application/json\r\nContent-Length: 2\r\n"
                               "Expect: 100-continue\r\n")));
  // The server sends the interim 100 before the body is sent.
  EXPECT_EQ(reply_status(client.next_reply()), 100);
  ASSERT_TRUE(client.send("{}"));
  const std::string reply = client.next_reply();
  // The empty object is read as the body and refused by the route, not the server.
  EXPECT_EQ(reply_status(reply), 400) << reply;
  EXPECT_EQ(reply_body(reply), R"({"detail":"No fields provided"})");
}

TEST_F(RunningServerTest, RefusalsOfTheServerItselfUseTheDetailForm) {
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  // 1048577 is one byte over 1 MiB, so it is refused before any body is read.
  const std::vector<Case> cases = {
      {head("PATCH /config HTTP/1.1", "Content-Length: 1048577\r\n"), 413,
       R"({"detail":"Payload Too Large"})"},
      {head("GET /status HTTP/1.1", "X-Filler: " + std::string(20000, 'x') + "\r\n"), 431,
       R"({"detail":"Request Header Fields Too Large"})"},
      {"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ten\r\n\r\n", 400,
       R"({"detail":"Bad Request"})"},
      {"GARBAGE\r\n\r\n", 400, R"({"detail":"Bad Request"})"},
      // Which of two tokens would count is not for the server to guess.
      {head("GET /status HTTP/1.1", "Authorization: Bearer wrong\r\n"), 400,
       R"({"detail":"Bad Request"})"},
      // HTTP/1.1 names exactly one Host.
      {std::string("GET /status HTTP/1.1\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n", 400,
       R"({"detail":"Bad Request"})"},
      {head("GET /status HTTP/1.1", "Host: 127.0.0.2\r\n"), 400, R"({"detail":"Bad Request"})"},
      // A request line longer than the whole head may be.
      {head("GET /status?pad=" + std::string(20000, 'x') + " HTTP/1.1"), 414,
       R"({"detail":"URI Too Long"})"},
      // A request line that fits, but longer than the server's first read,
      // before a head that does not.
      {head("GET /status?pad=" + std::string(1000, 'x') + " HTTP/1.1",
            "X-Filler: " + std::string(20000, 'x') + "\r\n"),
       431, R"({"detail":"Request Header Fields Too Large"})"},
  };
  // Each case uses a fresh connection and reads until the server closes it after refusing.
  for (const auto& c : cases) {
    RawHttpClient client(server_.port());
    ASSERT_TRUE(client.send(c.request));
    const std::string reply = client.until_close();
    EXPECT_EQ(reply_status(reply), c.status) << reply;
    EXPECT_EQ(reply_body(reply), c.body);
    // Even the server's own refusals carry the CORS header.
    EXPECT_EQ(reply_header(reply, "Access-Control-Allow-Origin"), "*");
  }
  // HTTP/1.0 needs no Host.
  RawHttpClient old_client(server_.port());
  // With HTTP/1.0 the missing Host is accepted.
  ASSERT_TRUE(old_client.send(std::string("GET /status HTTP/1.0\r\nAuthorization: Bearer ") +
                              kToken + "\r\n\r\n"));
  EXPECT_EQ(reply_status(old_client.until_close()), 200);

  // A body up to the cap is read.
  RawHttpClient client(server_.port());
  // 14 characters of JSON, (1 << 20) - 20 spaces and a closing brace make 1048571 bytes, just
  // under the 1048576 that 1048577 exceeds.
  const std::string big = "{\"tp_pct\": 0.1" + std::string((1 << 20) - 20, ' ') + "}";
  ASSERT_TRUE(client.send(
      head("PATCH /config HTTP/1.1", "Content-Length: " + std::to_string(big.size()) + "\r\n") +
      big));
  EXPECT_EQ(reply_status(client.next_reply()), 200);
}

// HEAD reports the same Content-Length as GET but sends no body.
TEST_F(RunningServerTest, HeadAnswersTheHeadersOfGet) {
  RawHttpClient get(server_.port());
  ASSERT_TRUE(get.send(head("GET /config HTTP/1.1")));
  const std::string body = reply_body(get.next_reply());
  EXPECT_EQ(body.rfind("{\"min_edge_after_fees\"", 0), 0u) << body;

  RawHttpClient client(server_.port());
  ASSERT_TRUE(client.send(head("HEAD /config HTTP/1.1", "Connection: close\r\n")));
  // Reading until close shows nothing follows the head.
  const std::string reply = client.until_close();  // the head alone
  EXPECT_EQ(reply_status(reply), 200) << reply;
  EXPECT_EQ(reply_body(reply), "");
  EXPECT_EQ(reply_header(reply, "Content-Length"), std::to_string(body.size()));
}

}  // namespace
}  // namespace quorvane::control
