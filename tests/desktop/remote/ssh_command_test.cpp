// The app's ssh command line. Built: an address that reads as an option is
// refused, and the known_hosts path is quoted for ssh's option parser. Run as
// it is against the test server (real OpenSSH on both sides): a new server's
// host key is taken without a question and kept in the app's own file, a
// changed one is refused; only the app's key is offered, whatever an agent
// holds; nothing ever prompts; a server that never answers ends the attempt
// instead of hanging it; and ssh adds nothing of its own to the command's
// error output.
#include "desktop/remote/ssh_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/server_key.h"
#include "engine/base/os/child_run.h"
#include "tests/desktop/remote/ssh_server_fixture.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/held_port.h"
#include "tests/support/line_child.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;
using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::run_child;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using Env = std::map<std::string, std::string>;

constexpr int kSshFailed = 255;  // ssh's own exit status when it gets nowhere

// `argv` run to its end, with `env` laid over this process's environment and no agent
// unless `env` names one. Far beyond the ssh line's own limits, a run still going is
// cut: it would wait for good.
ChildResult run_program(std::vector<std::string> argv, const Env& env = {}) {
  ChildRun run;
  run.argv = std::move(argv);
  std::vector<std::string> unset;
  if (!env.count("SSH_AUTH_SOCK")) unset.push_back("SSH_AUTH_SOCK");
  run.env = quorvane::testing::environment_with(env, unset);
  run.limit = std::chrono::minutes(2);
  return run_child(run);
}

// ssh_command's line for `address` with `remote_command` appended, as the app runs it;
// `options` go first, so they win over the line's own (ssh keeps an option's first value).
ChildResult ssh(const fs::path& data_dir, const std::string& address,
                const std::string& remote_command, const Env& env = {},
                const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = ssh_command(data_dir, address);
  argv.insert(argv.begin() + 1, options.begin(), options.end());
  argv.push_back(remote_command);
  return run_program(argv, env);
}

TEST(SshCommand, AnAddressThatReadsAsAnOptionIsRefused) {
  TempDir home;
  EXPECT_THROW(ssh_command(home.path(), "-oProxyCommand@host"), RemoteError);
  EXPECT_THROW(ssh_command(home.path(), "-v@host"), RemoteError);
}

TEST(SshCommand, TheKnownHostsPathIsQuotedForSshsOptionParser) {
  TempDir home;
  const auto data_dir = home / "Application Support" / "a \"b\" \\c %d";
  const std::string dir = (home / "Application Support").string() + "/a \\\"b\\\" \\\\c %%d/server";
  const auto argv = ssh_command(data_dir, "203.0.113.7");
  EXPECT_EQ(argv[2], (data_dir / "server" / "id_ed25519").string());  // its own argument
  EXPECT_EQ(argv[argv.size() - 2], "UserKnownHostsFile=\"" + dir + "/known_hosts\"");
}

using SshCommandOnServer = testing::WithSshServer;

TEST_F(SshCommandOnServer, TheHostKeyIsTakenOnFirstContactAndHeldToAfterwards) {
  const ChildResult first = ssh(data_dir(), server().address(), "echo out; echo err >&2");
  ASSERT_TRUE(first.succeeded()) << first.err;
  EXPECT_EQ(first.out, "out\n");
  EXPECT_EQ(first.err, "err\n");  // no word about the key just added
  const std::string known = read_file(known_hosts_path(data_dir()));
  EXPECT_NE(known.find(" ssh-ed25519 "), std::string::npos) << known;

  server().regenerate_host_key();
  const ChildResult changed = ssh(data_dir(), server().address(), "touch /root/ran");
  EXPECT_EQ(changed.exit_status, kSshFailed) << changed.err;
  EXPECT_NE(changed.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos)
      << changed.err;
  EXPECT_FALSE(fs::exists(server().outside_path("/root/ran")));
  EXPECT_EQ(read_file(known_hosts_path(data_dir())), known);
}

TEST_F(SshCommandOnServer, OnlyTheAppsKeyIsOfferedWhateverAnAgentHolds) {
  // A key the server accepts, held by an agent the environment points to.
  TempDir other;
  server().authorize_key(ensure_server_key(other.path()));
  const fs::path socket = other / "agent.sock";
  quorvane::testing::EngineProcess agent("/usr/bin/ssh-agent", {"-D", "-a", socket.string()});
  ASSERT_TRUE(quorvane::testing::eventually([&] { return fs::exists(socket); })) << agent.err();
  const Env with_agent = {{"SSH_AUTH_SOCK", socket.string()}};
  ASSERT_TRUE(
      run_program({"ssh-add", server_key_path(other.path()).string()}, with_agent).succeeded());
  // The agent's key opens the server to a command line that may use it.
  const ChildResult plain = run_program(
      {"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
       "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p",
       std::to_string(server().port()), "root@127.0.0.1", "true"},
      with_agent);
  ASSERT_TRUE(plain.succeeded()) << plain.err;

  // The app's line offers only the app's own key, which this server doesn't know.
  TempDir stranger;
  ensure_server_key(stranger.path());
  const ChildResult refused = ssh(stranger.path(), server().address(), "true", with_agent);
  EXPECT_EQ(refused.exit_status, kSshFailed);
  EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
}

TEST_F(SshCommandOnServer, NothingPromptsEvenWhereSshCouldAsk) {
  // The app's key under a passphrase, and a program ssh would be made to ask.
  const std::string key = server_key_path(data_dir()).string();
  ASSERT_TRUE(
      run_program({"ssh-keygen", "-q", "-p", "-P", "", "-N", "passphrase", "-f", key}).succeeded());
  TempDir tools;
  const fs::path asked = tools / "asked";
  const fs::path askpass = tools / "askpass";
  quorvane::testing::write_file(askpass,
                                "#!/bin/sh\ntouch '" + asked.string() + "'\necho passphrase\n");
  fs::permissions(askpass, fs::perms::owner_all);
  const Env asking = {{"SSH_ASKPASS", askpass.string()}, {"SSH_ASKPASS_REQUIRE", "force"}};

  const ChildResult refused = ssh(data_dir(), server().address(), "true", asking);
  EXPECT_EQ(refused.exit_status, kSshFailed) << refused.err;
  EXPECT_FALSE(fs::exists(asked));

  // Where prompts are allowed, the same line asks and gets in.
  const ChildResult let_in =
      ssh(data_dir(), server().address(), "true", asking, {"-o", "BatchMode=no"});
  EXPECT_TRUE(fs::exists(asked));
  EXPECT_TRUE(let_in.succeeded()) << let_in.err;
}

TEST_F(SshCommandOnServer, AServerThatNeverAnswersEndsTheAttempt) {
  quorvane::testing::HeldPort silent;  // takes connections and never says a word
  const ChildResult result =
      ssh(data_dir(), "root@127.0.0.1:" + std::to_string(silent.port()), "true");
  ASSERT_NE(result.cut, ChildResult::Cut::kLimit) << "ssh was still waiting for the server";
  EXPECT_EQ(result.exit_status, kSshFailed);
  EXPECT_NE(result.err.find("timed out"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace marrowind
