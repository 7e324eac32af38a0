// What the standalone fake programs share: the options --port N,
// --port-file FILE and --scenario FILE (plus any of a program's own), the
// "listening on 127.0.0.1:PORT" line, and serving until SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

// A fault in the command line: the program prints its usage and exits 2.
struct FakeUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FakeProgram {
  std::string name;                      // "fake-espn"
  std::string usage;                     // the options, as the usage line shows them
  std::vector<std::string> own_options;  // options beyond the shared ones, each with a value
};

struct FakeProgramArgs {
  int port = 0;                            // --port (0: a free port)
  std::string port_file;                   // --port-file, "" when not given
  std::string scenario_file;               // --scenario, "" when not given
  std::map<std::string, std::string> own;  // the program's own options given, by name

  std::string own_value(const std::string& option) const;  // "" when not given
};

// Writes the port file when asked, prints "listening on 127.0.0.1:PORT" as the
// first line of standard output, and returns 0 once a stop signal arrives.
using FakeServe = std::function<int(int port)>;

// Runs a standalone fake. Reads the command line, blocks SIGINT and SIGTERM
// before any thread starts, and calls start(args, serve), which builds the
// fake and returns serve(fake.port()). A FakeUsageError prints the usage
// (exit 2); any other exception prints "<name>: <what>" (exit 1).
int run_fake_program(const FakeProgram& program, int argc, char** argv,
                     const std::function<int(const FakeProgramArgs&, const FakeServe&)>& start);

// The whole text of a file; throws std::runtime_error("cannot read PATH").
std::string read_fake_file(const std::string& path);

// Runs a fake that takes only the shared options: builds Fake(port), gives it
// the --scenario file's text through set_scenario, and serves it.
template <class Fake>
int run_scripted_fake(const FakeProgram& program, int argc, char** argv) {
  return run_fake_program(program, argc, argv,
                          [](const FakeProgramArgs& args, const FakeServe& serve) {
                            Fake fake(args.port);
                            if (!args.scenario_file.empty())
                              fake.set_scenario(read_fake_file(args.scenario_file));
                            return serve(fake.port());
                          });
}

}  // namespace quorvane::testing
