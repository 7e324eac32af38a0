// serverfront: the front of the user's own server as a program of its own.
//
//   serverfront [--port N] [--port-file FILE] [--scenario FILE]
//               [--live-port N] [--paper-port N]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output,
// writes the port to FILE when asked, and serves until SIGINT or SIGTERM.
#include <cstdlib>

#include "tests/fakes/fake_program.h"
#include "tests/fakes/serverfront.h"

namespace {

int port_option(const quorvane::testing::FakeProgramArgs& args, const std::string& option) {
  const std::string text = args.own_value(option);
  if (text.empty()) return 0;
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || port < 0 || port > 65535)
    throw quorvane::testing::FakeUsageError(option + " takes a number 0..65535");
  return static_cast<int>(port);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane::testing;
  const FakeProgram program{
      "serverfront",
      "[--port N] [--port-file FILE] [--scenario FILE] [--live-port N] [--paper-port N]",
      {"--live-port", "--paper-port"}};
  return run_fake_program(
      program, argc, argv, [](const FakeProgramArgs& args, const FakeServe& serve) {
        ServerFront front(args.port);
        front.set_upstreams(port_option(args, "--live-port"), port_option(args, "--paper-port"));
        if (!args.scenario_file.empty()) front.set_scenario(read_fake_file(args.scenario_file));
        return serve(front.port());
      });
}
