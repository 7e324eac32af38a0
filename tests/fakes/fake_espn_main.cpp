// fake-espn: the ESPN scoreboard stand-in as a program of its own.
//
//   fake-espn [--port N] [--port-file FILE] [--scenario FILE]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output,
// writes the port to FILE when asked, and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>

#include "tests/fakes/fake_espn.h"

namespace {

int usage(const char* message) {
  std::cerr << "fake-espn: " << message
            << "\nusage: fake-espn [--port N] [--port-file FILE] [--scenario FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string port_file, scenario_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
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
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    quorvane::testing::FakeEspn fake(port);
    if (!scenario_file.empty()) {
      std::ifstream in(scenario_file);
      if (!in) {
        std::cerr << "fake-espn: cannot read " << scenario_file << "\n";
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      fake.set_scenario(text.str());
    }
    if (!port_file.empty()) {
      std::ofstream out(port_file);
      out << fake.port() << "\n";
      if (!out) {
        std::cerr << "fake-espn: cannot write " << port_file << "\n";
        return 1;
      }
    }
    std::cout << "listening on 127.0.0.1:" << fake.port() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "fake-espn: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
