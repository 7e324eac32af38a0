/*
 * Runs a command over ssh for a typed address, with the key and known_hosts kept under the data
 * directory, and turns failures into sentences for the user. The tests without a server cover a
 * refused port, an unknown name, an address fault caught before ssh starts, and a missing ssh. The
 * WithSshServer tests cover exact output, how the failure text is chosen, large streams, a refused
 * key and a changed host key. The last test uses a data directory whose path contains a space.
 */
#include "desktop/remote/run_remote.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "tests/desktop/remote/folder_snapshot.h"
#include "tests/desktop/remote/ssh_server_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

using quorvane::testing::TempDir;

// This is the same sentence parse_install_output gives for ssh's "Permission denied (publickey)".
const std::string kKeyRefused =
    "The server refused this app's key. When you made the server, the key shown in step 1 has to "
    "be added to it (on DigitalOcean: Authentication → SSH Key → New SSH Key → paste). You can "
    "also add it later: log in to the server's web console and paste it on a new line in "
    "/root/.ssh/authorized_keys.";
const std::string kChanged =
    "The server at that address isn't the one this app set up before (it was rebuilt or the "
    "address was reused). Use Forget this server, then install again.";

// Runs "true" and expects a RemoteError, recording a failure and returning "" if the address is
// reached.
std::string reach_failure(const std::filesystem::path& data_dir, const std::string& address) {
  try {
    run_remote(data_dir, address, "true");
    ADD_FAILURE() << "reached " << address;
    return "";
  } catch (const RemoteError& e) {
    return e.what();
  }
}

TEST(RunRemote, AClosedPortSaysTheServerIsNotAcceptingSshYet) {
  TempDir home;
  quorvane::testing::HeldPort held;
  held.release();  // nobody listens there now
  EXPECT_EQ(reach_failure(home.path(), "root@127.0.0.1:" + std::to_string(held.port())),
            "The server is on but isn't accepting SSH yet. A brand-new server can take a minute — "
            "try again shortly.");
}

TEST(RunRemote, ANameThatDoesNotExistSaysSo) {
  TempDir home;
  EXPECT_EQ(reach_failure(home.path(), "root@no-such-server.invalid"),
            "That address doesn't exist. Copy the IP address from your server's page.");
}

TEST(RunRemote, AnAddressErrorStartsNoSsh) {
  TempDir home, empty;
  // PATH must be set, because a null getenv result cannot build a std::string. The copy is taken
  // before setenv changes the variable.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);  // ssh would be missing, yet the address fails first
  EXPECT_EQ(reach_failure(home.path(), "root@"), "'' doesn't look like a server address");
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(RunRemote, MissingSshIsNamed) {
  TempDir home, empty;
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  // The address parses, then starting ssh fails with ENOENT. PATH is restored before the
  // comparison so that a failed expectation cannot leave it empty.
  const std::string text = reach_failure(home.path(), "203.0.113.7");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(text,
            "couldn't run ssh (No such file or directory (os error 2)). This computer needs "
            "OpenSSH, which macOS and Windows 10+ include.");
}

using RunRemoteOnServer = testing::WithSshServer;

TEST_F(RunRemoteOnServer, OutputComesBackWholeAndUntrimmed) {
  // Leading spaces and both trailing newlines come back as they are.
  EXPECT_EQ(run("printf '  two words \\n\\n'"), "  two words \n\n");
  EXPECT_EQ(run("true"), "");
  // Standard input is the null device: a command that reads it ends at once.
  EXPECT_EQ(run("cat; echo done"), "done\n");
  // Bytes that aren't UTF-8 become replacement characters.
  EXPECT_EQ(run("printf 'a\\377b\\342\\202'"), "a\uFFFDb\uFFFD");
  // An "ERROR: " line means nothing when the command succeeds.
  EXPECT_EQ(run("echo 'ERROR: not one'"), "ERROR: not one\n");
}

TEST_F(RunRemoteOnServer, TheLastErrorLineOfTheOutputIsTheRejection) {
  // The last "ERROR: " line wins even with lines after it and \r\n endings, and standard error is
  // then ignored.
  EXPECT_EQ(failure_of("printf 'ERROR: first\\r\\nsome\\r\\nERROR: second reason\\r\\nafter\\n';"
                       " echo 'ignored' >&2; exit 3"),
            "second reason");
  EXPECT_EQ(failure_of("printf 'x\\nERROR: no line feed'; exit 1"), "no line feed");
  // Only lines that start exactly with "ERROR: " count, so the trimmed standard error decides
  // here.
  EXPECT_EQ(failure_of("echo 'ERROR:no space'; echo '  ERROR: indented'; echo oops >&2; exit 1"),
            "The server said: oops");
}

TEST_F(RunRemoteOnServer, WithoutAnErrorLineTheErrorOutputDecides) {
  EXPECT_EQ(failure_of("exit 7"), "The server connection dropped.");
  // Standard error is trimmed, so "  disk full  " becomes "disk full".
  EXPECT_EQ(failure_of("echo '  disk full  ' >&2; exit 1"), "The server said: disk full");
  // ssh ended by the command's own signal.
  EXPECT_EQ(failure_of("kill -KILL $$"), "The server connection dropped.");
}

TEST_F(RunRemoteOnServer, AMegabyteOnEachStreamNeitherStallsNorIsCut) {
  // All of standard error first: a reader that waited for the end of standard output
  // before reading standard error would wait forever.
  const std::string both =
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o";
  EXPECT_EQ(run(both), std::string(1048576, 'o'));
  EXPECT_EQ(failure_of(both + "; exit 1"), "The server said: " + std::string(1048576, 'e'));
}

TEST_F(RunRemoteOnServer, AKeyTheServerDoesNotKnowIsRefused) {
  TempDir stranger;
  // A fresh folder gets a new key that the test server never authorized.
  ensure_server_key(stranger.path());
  EXPECT_EQ(reach_failure(stranger.path(), server().address()), kKeyRefused);
}

TEST_F(RunRemoteOnServer, AChangedHostKeyIsNotAccepted) {
  EXPECT_EQ(run("echo first"), "first\n");  // the host key is recorded on first contact
  const std::string known = quorvane::testing::read_file(known_hosts_path(data_dir()));
  EXPECT_NE(known.find(" ssh-ed25519 "), std::string::npos);  // host names may be hashed
  // The same address now presents a different host key.
  server().regenerate_host_key();
  EXPECT_EQ(failure_of("echo second"), kChanged);
  // The app never edits its known_hosts: the old key stays the one expected.
  EXPECT_EQ(quorvane::testing::read_file(known_hosts_path(data_dir())), known);
}

TEST_F(RunRemoteOnServer, TheUserAndPortComeFromTheTypedAddress) {
  EXPECT_EQ(run_remote(data_dir(), "ssh://root@127.0.0.1:" + std::to_string(server().port()) + "/",
                       "id -un; echo $HOME"),
            "root\n/root\n");
}

// The data directory's path contains a space. The listing must hold only the app's entries, so no
// folder was made from a path split at the space.
TEST(RunRemoteFromTheAppsDataDirectory, HostKeysAreKeptInTheServerFolderDespiteTheSpace) {
  if (const std::string why = quorvane::testing::SshServer::unavailable_reason(); !why.empty())
    GTEST_SKIP() << why;
  TempDir home;
  const auto data_dir = home / "Library" / "Application Support" / "Quorvane";
  quorvane::testing::SshServer server;
  server.authorize_key(ensure_server_key(data_dir));
  EXPECT_EQ(run_remote(data_dir, server.address(), "echo first"), "first\n");

  std::vector<std::string> entries;
  for (const auto& [name, what] : testing::snapshot_of(home.path())) entries.push_back(name);
  EXPECT_EQ(entries,
            (std::vector<std::string>{"Library", "Library/Application Support",
                                      "Library/Application Support/Quorvane",
                                      "Library/Application Support/Quorvane/server",
                                      "Library/Application Support/Quorvane/server/id_ed25519",
                                      "Library/Application Support/Quorvane/server/id_ed25519.pub",
                                      "Library/Application Support/Quorvane/server/known_hosts"}));
  EXPECT_FALSE(std::filesystem::exists("Support"));

  // The changed key is still detected through the known_hosts file under the spaced path.
  server.regenerate_host_key();
  EXPECT_EQ(reach_failure(data_dir, server.address()), kChanged);
}

}  // namespace
}  // namespace marrowind
