// fake-gamma: the market-list stand-in as a program of its own.
//
//   fake-gamma [--port N] [--port-file FILE] [--scenario FILE]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output,
// writes the port to FILE when asked, and serves until SIGINT or SIGTERM.
#include "tests/fakes/fake_gamma.h"
#include "tests/fakes/fake_program.h"

int main(int argc, char** argv) {
  using namespace quorvane::testing;
  const FakeProgram program{"fake-gamma", "[--port N] [--port-file FILE] [--scenario FILE]", {}};
  return run_scripted_fake<FakeGamma>(program, argc, argv);
}
