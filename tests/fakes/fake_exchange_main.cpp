// fake-exchange: the exchange stand-in as a program of its own.
//
//   fake-exchange [--port N] [--port-file FILE] [--scenario FILE]
//                 [--public-key FILE] [--key-id ID]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output,
// writes the port to FILE when asked, and serves until SIGINT or SIGTERM.
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/fake_program.h"

int main(int argc, char** argv) {
  using namespace quorvane::testing;
  const FakeProgram program{
      "fake-exchange",
      "[--port N] [--port-file FILE] [--scenario FILE] [--public-key FILE] [--key-id ID]",
      {"--public-key", "--key-id"}};
  return run_fake_program(program, argc, argv,
                          [](const FakeProgramArgs& args, const FakeServe& serve) {
                            FakeExchange fake(args.port);
                            const std::string key_file = args.own_value("--public-key");
                            const std::string key_id = args.own_value("--key-id");
                            if (!key_file.empty()) {
                              fake.set_public_key(read_fake_file(key_file), key_id);
                            } else if (!key_id.empty()) {
                              throw FakeUsageError("--key-id needs --public-key");
                            }
                            if (!args.scenario_file.empty())
                              fake.set_scenario(read_fake_file(args.scenario_file));
                            return serve(fake.port());
                          });
}
