/*
 * Parses the standalone fakes' shared command line and runs one fake until a stop signal.
 * run_fake_program parses, blocks SIGINT and SIGTERM, then calls start, which builds the fake and
 * calls serve. serve announces the port and parks the main thread in sigwait. Usage errors exit 2
 * and other exceptions exit 1.
 */
#include "tests/fakes/fake_program.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

namespace quorvane::testing {

namespace {

int usage(const FakeProgram& program, const std::string& message) {
  std::cerr << program.name << ": " << message << "\nusage: " << program.name << " "
            << program.usage << "\n";
  return 2;
}

FakeProgramArgs parse(const FakeProgram& program, int argc, char** argv) {
  FakeProgramArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, and this check runs before the name is matched. A lone trailing
    // "--bogus" therefore reports a missing value rather than an unknown option. A repeated option
    // keeps its last value.
    if (i + 1 >= argc) throw FakeUsageError("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value.c_str(), &end, 10);
      // The whole text must be a number, so "80x" leaves end on 'x' and is refused.
      if (*end != '\0' || p < 0 || p > 65535)
        throw FakeUsageError("--port takes a number 0..65535");
      args.port = static_cast<int>(p);
    } else if (arg == "--port-file") {
      args.port_file = value;
    } else if (arg == "--scenario") {
      args.scenario_file = value;
    } else if (std::find(program.own_options.begin(), program.own_options.end(), arg) !=
               program.own_options.end()) {
      args.own[arg] = value;
    } else {
      throw FakeUsageError("unknown option " + arg);
    }
  }
  return args;
}

}  // namespace

std::string FakeProgramArgs::own_value(const std::string& option) const {
  const auto it = own.find(option);
  return it != own.end() ? it->second : std::string();
}

std::string read_fake_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int run_fake_program(const FakeProgram& program, int argc, char** argv,
                     const std::function<int(const FakeProgramArgs&, const FakeServe&)>& start) {
  FakeProgramArgs args;
  try {
    args = parse(program, argc, argv);
  } catch (const FakeUsageError& e) {
    return usage(program, e.what());
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit this mask, so blocking before start() launches the server thread keeps both
  // signals pending for sigwait instead of letting them take their default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The port file is written before the listening line, so a reader that has seen the line can
  // read the file. std::endl flushes, so a parent reading a pipe sees the line at once.
  const FakeServe serve = [&](int port) {
    if (!args.port_file.empty()) {
      std::ofstream out(args.port_file);
      out << port << "\n";
      if (!out) throw std::runtime_error("cannot write " + args.port_file);
    }
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
  };
  try {
    return start(args, serve);
  } catch (const FakeUsageError& e) {
    return usage(program, e.what());
  } catch (const std::exception& e) {
    std::cerr << program.name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorvane::testing
