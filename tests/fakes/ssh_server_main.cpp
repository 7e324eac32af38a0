// ssh-server: the test ssh server as a program of its own (needs root).
//
//   ssh-server [--port N] [--port-file FILE] [--harness DIR] [--authorize KEYFILE]
//              [--with-user marrowind] [--session-env NAME=VALUE]
//
// Prints "listening on 127.0.0.1:PORT" as its first line of standard output, and on
// standard error the harness folder and the namespace's first process. Serves until
// SIGINT or SIGTERM, then ends every process of the server. --harness keeps the folder
// afterwards; without it a fresh one in the build tree is removed at the end.
// --session-env gives every remote command that variable (MARROWIND_HTTPS_WAIT=0 makes
// the installer's wait for HTTPS one try).
#include <iostream>

#include "tests/fakes/fake_program.h"
#include "tests/fakes/ssh_server.h"

int main(int argc, char** argv) {
  using namespace quorvane::testing;
  const FakeProgram program{"ssh-server",
                            "[--port N] [--port-file FILE] [--harness DIR] [--authorize KEYFILE] "
                            "[--with-user marrowind] [--session-env NAME=VALUE]",
                            {"--harness", "--authorize", "--with-user", "--session-env"}};
  return run_fake_program(
      program, argc, argv, [](const FakeProgramArgs& args, const FakeServe& serve) {
        if (!args.scenario_file.empty()) throw FakeUsageError("ssh-server takes no --scenario");
        const std::string user = args.own_value("--with-user");
        if (!user.empty() && user != "marrowind")
          throw FakeUsageError("--with-user takes only marrowind");
        SshServerOptions options;
        options.port = args.port;
        options.harness = args.own_value("--harness");
        options.with_marrowind_user = user == "marrowind";
        if (const std::string variable = args.own_value("--session-env"); !variable.empty()) {
          const auto equals = variable.find('=');
          if (equals == std::string::npos || equals == 0)
            throw FakeUsageError("--session-env takes NAME=VALUE");
          options.session_environment[variable.substr(0, equals)] = variable.substr(equals + 1);
        }
        SshServer server(options);
        if (const std::string key_file = args.own_value("--authorize"); !key_file.empty())
          server.authorize_key(read_fake_file(key_file));
        std::cerr << "ssh-server: harness " << server.harness().string() << ", namespace pid "
                  << server.outer_pid() << std::endl;
        return serve(server.port());
      });
}
