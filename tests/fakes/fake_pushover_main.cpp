// fake-pushover: the Pushover message API stand-in as a program of its own.
//
//   fake-pushover [--port N] [--port-file FILE] [--scenario FILE]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output,
// writes the port to FILE when asked, and serves until SIGINT or SIGTERM.
#include "tests/fakes/fake_program.h"
#include "tests/fakes/fake_pushover.h"

int main(int argc, char** argv) {
  using namespace quorvane::testing;
  const FakeProgram program{"fake-pushover", "[--port N] [--port-file FILE] [--scenario FILE]", {}};
  return run_fake_program(program, argc, argv,
                          [](const FakeProgramArgs& args, const FakeServe& serve) {
                            FakePushover fake(args.port);
                            if (!args.scenario_file.empty())
                              fake.set_scenario(read_fake_file(args.scenario_file));
                            return serve(fake.port());
                          });
}
