// release-server: the release-host stand-in as a program of its own.
//
//   release-server [--port N] [--port-file FILE] [--scenario FILE]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output, writes the
// port to FILE when asked, loads the scenario (JSON, see release_server.h) at start and
// serves until SIGINT or SIGTERM.
#include "tests/fakes/fake_program.h"
#include "tests/fakes/release_server.h"

int main(int argc, char** argv) {
  using namespace quorvane::testing;
  const FakeProgram program{
      "release-server", "[--port N] [--port-file FILE] [--scenario FILE]", {}};
  return run_scripted_fake<ReleaseServer>(program, argc, argv);
}
