// The server around the pipeline: port choice, the kept listener, the
// relaunch loop and stopping, over real loopback sockets.
#include "engine/control/control_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "engine/control/port_choice.h"
#include "engine/control/route_table.h"
#include "tests/support/fake_venue.h"
#include "tests/support/held_port.h"

namespace quorvane::control {
namespace {

using quorvane::testing::FakeEngine;
using quorvane::testing::HeldPort;

constexpr const char* kToken = "test-token-0123456789abcdefABCDEF";

// A fake binder over a set of busy ports.
struct FakePorts {
  explicit FakePorts(std::set<int> busy_ports = {}) : busy(std::move(busy_ports)) {}
  std::set<int> busy;
  std::vector<int> tried;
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

  FakePorts one_busy({8787});
  const PortChoice moved = choose_port(one_busy.binder(), 8787, false);
  EXPECT_EQ(moved.port, 8788);
  EXPECT_TRUE(moved.bound);

  FakePorts strict({8787});
  const PortChoice waiting = choose_port(strict.binder(), 8787, true);
  EXPECT_EQ(waiting.port, 8787);
  EXPECT_FALSE(waiting.bound);
  EXPECT_EQ(strict.tried, std::vector<int>{8787});

  FakePorts all_busy;
  for (int p = 8787; p <= 8807; ++p) all_busy.busy.insert(p);
  const PortChoice crowded = choose_port(all_busy.binder(), 8787, false);
  EXPECT_EQ(crowded.port, 8787);
  EXPECT_FALSE(crowded.bound);
  EXPECT_EQ(all_busy.tried.size(), 21u);

  FakePorts top({65534});
  EXPECT_EQ(choose_port(top.binder(), 65534, false).port, 65535);
  FakePorts over({65535});
  choose_port(over.binder(), 65535, false);
  EXPECT_EQ(over.tried, std::vector<int>{65535});  // nothing above 65535 is tried

  FakePorts any;
  EXPECT_EQ(choose_port(any.binder(), 0, false).port, 40000);
  const PortBinder none{[](int) { return false; }, [] { return std::optional<int>(); }};
  EXPECT_THROW(choose_port(none, 0, false), std::runtime_error);
}

class ControlServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<const Router> router() {
    return std::make_shared<const Router>(*world_.engine, kToken, std::nullopt);
  }
  static int status_of(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    auto result = client.Get("/status", {{"Authorization", std::string("Bearer ") + kToken}});
    return result ? result->status : -1;
  }

  FakeEngine world_;
};

TEST_F(ControlServerTest, ServesOnASystemPortUntilStopped) {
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
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization");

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
  EXPECT_FALSE(server.wait_listening(10, 50));
  EXPECT_EQ(server.port(), held.port());
  held.release();
  // The first relaunch comes after a 2-second back-off.
  EXPECT_TRUE(server.wait_listening(200, 50));
  EXPECT_EQ(status_of(held.port()), 200);
}

// Sends `request` as raw bytes and returns the reply, read until its JSON body ends.
std::string raw_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, request.data(), request.size(), 0);
  std::string reply;
  char buffer[4096];
  for (ssize_t n;
       reply.find("\"}") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, n);
  }
  ::close(fd);
  return reply;
}

TEST_F(ControlServerTest, APostWithoutALengthIsToldHowToSendOne) {
  ControlServer server(ServerSettings{"127.0.0.1", 0, false});
  server.start(router());
  ASSERT_TRUE(server.wait_listening());
  const std::string reply = raw_exchange(
      server.port(), std::string("POST /pause HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Authorization: Bearer ") +
                         kToken + "\r\n\r\n");
  EXPECT_NE(reply.find("400"), std::string::npos) << reply;
  EXPECT_NE(reply.find("send a body or Content-Length: 0"), std::string::npos) << reply;
  EXPECT_EQ(reply.find(kToken), std::string::npos);
  server.stop();
}

}  // namespace
}  // namespace quorvane::control
