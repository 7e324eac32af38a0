// fake-exchange: the exchange stand-in as a program of its own.
//
//   fake-exchange [--port N] [--port-file FILE] [--scenario FILE]
//                 [--public-key FILE] [--key-id ID]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output,
// writes the port to FILE when asked, and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <pthread.h>

#include "tests/fakes/fake_exchange.h"

namespace {

int usage(const std::string& message) {
  std::cerr << "fake-exchange: " << message
            << "\nusage: fake-exchange [--port N] [--port-file FILE] [--scenario FILE]"
               " [--public-key FILE] [--key-id ID]\n";
  return 2;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string port_file, scenario_file, key_file, key_id;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) return usage("--port takes a number 0..65535");
      port = static_cast<int>(p);
    } else if (arg == "--port-file") {
      port_file = value;
    } else if (arg == "--scenario") {
      scenario_file = value;
    } else if (arg == "--public-key") {
      key_file = value;
    } else if (arg == "--key-id") {
      key_id = value;
    } else {
      return usage("unknown option " + arg);
    }
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    quorvane::testing::FakeExchange fake(port);
    if (!key_file.empty()) {
      const auto pem = read_text(key_file);
      if (!pem) {
        std::cerr << "fake-exchange: cannot read " << key_file << "\n";
        return 1;
      }
      fake.set_public_key(*pem, key_id);
    } else if (!key_id.empty()) {
      return usage("--key-id needs --public-key");
    }
    if (!scenario_file.empty()) {
      const auto text = read_text(scenario_file);
      if (!text) {
        std::cerr << "fake-exchange: cannot read " << scenario_file << "\n";
        return 1;
      }
      fake.set_scenario(*text);
    }
    if (!port_file.empty()) {
      std::ofstream out(port_file);
      out << fake.port() << "\n";
      if (!out) {
        std::cerr << "fake-exchange: cannot write " << port_file << "\n";
        return 1;
      }
    }
    std::cout << "listening on 127.0.0.1:" << fake.port() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "fake-exchange: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
