// The install's pieces on this computer: quoting values for the remote shell, the probe
// and install commands, reading the installer's output, the upload folder and archive
// (private before their first byte), the account files, and forgetting a host key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "desktop/base/unix_now.h"
#include "desktop/remote/host_keys.h"
#include "desktop/remote/install_commands.h"
#include "desktop/remote/install_output.h"
#include "desktop/remote/install_upload.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "engine/base/os/child_run.h"
#include "tests/desktop/remote/folder_snapshot.h"
#include "tests/support/temp_dir.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::run_child;
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;
using testing::snapshot_of;

// lstat reports a symlink's own mode rather than its target's. 07777 keeps the permission, set-id
// and sticky bits and drops the file type. If lstat fails, a test failure is recorded and the
// zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// What `sh` makes of a word.
std::string through_the_shell(const std::string& word) {
  // The quoted word follows printf '%s', so the output is what sh makes of the word after its
  // quote removal and expansions. No newline is added, so the comparison is byte for byte.
  ChildRun run;
  run.argv = {"sh", "-c", "printf '%s' " + word};
  const ChildResult result = run_child(run);
  EXPECT_TRUE(result.succeeded()) << result.err;
  return result.out;
}

// A value is wrapped in single quotes, and each quote inside it becomes '\'' (close, escaped
// quote, reopen). So "it's" becomes 'it'\''s', and an empty value still reaches the shell as one
// empty word ''.
TEST(ShellQuote, EveryValueReachesTheShellAsOneUnchangedWord) {
  EXPECT_EQ(shell_quote("203.0.113.7"), "'203.0.113.7'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  // The values cover command substitution, backticks, separators, globbing, tilde expansion, a
  // leading dash, a newline and non-ASCII text. Each one must come back unchanged.
  for (const std::string value :
       {"", "a b", "it's", "'", "''", "$(touch /tmp/x)", "`id`", "a;b|c&d", "\"q\"", "\\n",
        "line\nbreak", "*", "~root", "-n", "é ✓"}) {
    EXPECT_EQ(through_the_shell(shell_quote(value)), value) << value;
  }
}

// An unmatched pattern stays literal and names no file, so ls fails. HAS_BOTS is printed only when
// both a state file and a signals database exist.
TEST(InstallCommands, TheProbeAndThePrivateStagingCommand) {
  EXPECT_EQ(
      bots_probe_command(),
      "if ls /home/marrowind/data/veltrix_*state.json /home/marrowind/data/veltrix_*signals.db "
      ">/dev/null 2>&1; then echo HAS_BOTS; else echo NO_BOTS; fi");
  // The upload archive arrives on standard input and is unpacked into a fresh temporary folder,
  // then install.sh runs with the quoted site. The && chain skips the installer when mktemp or tar
  // fails, and rc keeps that status. The folder is removed only when d is non-empty, and the
  // script exits with rc.
  EXPECT_EQ(install_command("203.0.113.7", false),
            "d=$(mktemp -d) && tar --no-same-owner --no-overwrite-dir -xzf - -C \"$d\" && bash "
            "\"$d/install.sh\" --site '203.0.113.7'; rc=$?; [ -n \"$d\" ] && rm -rf \"$d\"; exit "
            "$rc");
  // With the import flag set, --import follows the site.
  EXPECT_EQ(install_command("my-server.example", true),
            "d=$(mktemp -d) && tar --no-same-owner --no-overwrite-dir -xzf - -C \"$d\" && bash "
            "\"$d/install.sh\" --site 'my-server.example' --import; rc=$?; [ -n \"$d\" ] && rm -rf "
            "\"$d\"; exit $rc");
}

// Builds a normal exit with the given status. A default ChildResult, with exited false, stands for
// ssh ended by a signal in the "a signal" case.
ChildResult exited(int status) {
  ChildResult result;
  result.exited = true;
  result.exit_status = status;
  return result;
}

TEST(ParseInstallOutput, MarkersRecordAndError) {
  const std::string success =
      "==> Connecting to the server\n==> Installing version 0.1.11\nMARROWIND_SERVICES_STARTED\n"
      "MARROWIND_URL=https://203-0-113-7.sslip.io\nMARROWIND_TOKEN=tok-en_1\nMARROWIND_HTTPS=1\n";
  const std::uint64_t before = unix_now();
  InstallOutcome outcome =
      parse_install_output(success, "  root@203.0.113.7 \n", "0.1.11", exited(0));
  ASSERT_TRUE(outcome.server);
  EXPECT_EQ(outcome.server->host, "root@203.0.113.7");
  EXPECT_EQ(outcome.server->url, "https://203-0-113-7.sslip.io");
  EXPECT_EQ(outcome.server->token, "tok-en_1");
  EXPECT_EQ(outcome.server->version, "0.1.11");
  EXPECT_GE(outcome.server->installed_at, before);
  EXPECT_LE(outcome.server->installed_at, unix_now());
  EXPECT_TRUE(outcome.server->https_ok);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.services_started);
  EXPECT_FALSE(outcome.services_stopped);

  // Rules shown by the rows: a record needs both a URL and a non-empty token, and https_ok needs
  // the last MARROWIND_HTTPS value to be exactly 1. An error comes from the last "ERROR: " line
  // with its \r dropped. Without such a line, the last three lines follow "The server said: ". The
  // STOPPED marker clears STARTED.
  const struct {
    const char* what;
    std::string output;
    ChildResult ssh;
    bool record;
    bool https_ok;
    std::optional<std::string> error;
    bool started;
    bool stopped;
  } cases[] = {
      {"https other than 1", "MARROWIND_URL=https://h\nMARROWIND_TOKEN=t\nMARROWIND_HTTPS=yes\n",
       exited(0), true, false, std::nullopt, false, false},
      {"no https line", "MARROWIND_URL=https://h\nMARROWIND_TOKEN=t\n", exited(0), true, false,
       std::nullopt, false, false},
      {"the later value of a key counts",
       "MARROWIND_URL=https://old\nMARROWIND_TOKEN=t\nMARROWIND_HTTPS=1\nMARROWIND_HTTPS=0\n",
       exited(0), true, false, std::nullopt, false, false},
      {"a record but a failed exit: the last ERROR line",
       "MARROWIND_SERVICES_STARTED\nMARROWIND_URL=https://h\nMARROWIND_TOKEN=t\nERROR: first\n"
       "ERROR: second\r\nmore\n",
       exited(1), true, false, "second", true, false},
      {"an empty token: no record, the last three lines",
       "one\ntwo\nMARROWIND_URL=https://h\nMARROWIND_TOKEN=\n", exited(0), false, false,
       "The server said: two\nMARROWIND_URL=https://h\nMARROWIND_TOKEN=", false, false},
      {"exit 0 without a record", "a\nb\nc\nd\n", exited(0), false, false,
       "The server said: b\nc\nd", false, false},
      {"ssh's own message among the last lines",
       "==> Connecting to the server\nroot@h: Permission denied (publickey).\n", exited(255), false,
       false,
       "The server refused this app's key. When you made the server, the key shown in step 1 "
       "has to be added to it (on DigitalOcean: Authentication → SSH Key → New SSH Key → "
       "paste). You can also add it later: log in to the server's web console and paste it on "
       "a new line in /root/.ssh/authorized_keys.",
       false, false},
      {"nothing printed", "", exited(255), false, false, "The server connection dropped.", false,
       false},
      {"both markers count as stopped",
       "MARROWIND_SERVICES_STARTED\nMARROWIND_SERVICES_STOPPED\nERROR: boom\n", exited(1), false,
       false, "boom", false, true},
      {"a signal", "ERROR: cut\n", ChildResult{}, false, false, "cut", false, false},
  };
  // Worked row: for "one\ntwo\nURL\nTOKEN=" the last three lines are two, the URL line and
  // "MARROWIND_TOKEN=". The empty token leaves no record.
  for (const auto& c : cases) {
    outcome = parse_install_output(c.output, "h", "0.1.11", c.ssh);
    EXPECT_EQ(outcome.server.has_value(), c.record) << c.what;
    if (outcome.server) {
      EXPECT_EQ(outcome.server->https_ok, c.https_ok) << c.what;
    }
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_EQ(outcome.services_started, c.started) << c.what;
    EXPECT_EQ(outcome.services_stopped, c.stopped) << c.what;
  }

  // When ssh could not start, the error names that cause even though standard output carries a
  // full success record.
  ChildResult not_started;
  not_started.start_error = ENOENT;
  outcome = parse_install_output(success, "h", "0.1.11", not_started);
  EXPECT_EQ(outcome.error,
            "couldn't run ssh (No such file or directory (os error 2)). This computer needs "
            "OpenSSH, which macOS and Windows 10+ include.");
  EXPECT_EQ(install_failure_text(std::string("boom")), "boom");
}

// installer_ mimics the server resources: install.sh, the engine, a VERSION that gather_upload
// overwrites, one js file, and a .DS_Store file and folder. The snapshot of the packed tree shows
// that neither .DS_Store is packed.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(installer_ / "app" / "webui" / "js");
    write_file(installer_ / "install.sh", "#!/bin/bash\n");
    ::chmod((installer_ / "install.sh").c_str(), 0755);
    write_file(installer_ / "app" / "quorvane-engine", "engine");
    ::chmod((installer_ / "app" / "quorvane-engine").c_str(), 0751);
    write_file(installer_ / "app" / "VERSION", "from the resources");
    write_file(installer_ / "app" / "webui" / "js" / "app.js", "js");
    write_file(installer_ / "app" / ".DS_Store", "finder");
    fs::create_directories(installer_ / "app" / "webui" / ".DS_Store");
    write_file(installer_ / "app" / "webui" / ".DS_Store" / "inside", "x");
  }

  fs::path data_dir() const { return home_.path() / "data"; }
  fs::path user_dir() const { return home_.path() / ".quorvane"; }

  TempDir home_;
  TempDir resources_;
  // installer_ is built from resources_, which works because members are initialized in
  // declaration order and resources_ is declared above it.
  fs::path installer_ = resources_.path() / "server";
};

// The expected list is in a fixed order, not the order the files were written: configured was
// written before credentials.json but comes after it. bot.log, legal_acceptance.json and api_token
// are left out. credentials_file_exists is false while the folder holds no credentials.json.
TEST_F(Upload, AccountFilesInTheirOrderOnlyWhenTheyExist) {
  fs::create_directories(data_dir());
  fs::create_directories(user_dir());
  for (const char* name : {"paper_balance", "veltrix_state.json", "veltrix_signals.db-wal",
                           "veltrix_paper_signals.db", "bot.log", "legal_acceptance.json"})
    write_file(data_dir() / name, name);
  EXPECT_FALSE(credentials_file_exists(user_dir()));
  write_file(user_dir() / "configured", "file");
  write_file(user_dir() / "credentials.json", "{}");
  write_file(user_dir() / "api_token", "never sent");
  EXPECT_TRUE(credentials_file_exists(user_dir()));
  EXPECT_EQ(local_account_files(data_dir(), user_dir()),
            (std::vector<fs::path>{data_dir() / "veltrix_paper_signals.db",
                                   data_dir() / "veltrix_signals.db-wal",
                                   data_dir() / "veltrix_state.json", data_dir() / "paper_balance",
                                   user_dir() / "credentials.json", user_dir() / "configured"}));
}

TEST_F(Upload, ThePackedTreeIsPrivateAndHoldsTheProgramTheVersionAndTheAccounts) {
  fs::create_directories(data_dir());
  fs::create_directories(user_dir());
  write_file(data_dir() / "paper_balance", "250.5");
  ::chmod((data_dir() / "paper_balance").c_str(), 0644);
  write_file(user_dir() / "credentials.json", "{\"api_key_id\": \"k\"}");
  ::chmod((user_dir() / "credentials.json").c_str(), 0600);
  const auto accounts = local_account_files(data_dir(), user_dir());
  ::umask(0);  // what this computer's umask would let through
  // Folders come out 0700 and account files 0600 under import/, even from a 0644 source. Installer
  // files keep 0755 and 0751, and VERSION takes the version argument.
  gather_upload(home_.path(), installer_, accounts, "0.1.11");
  ::umask(022);
  const fs::path upload = upload_dir_path(home_.path());
  EXPECT_EQ(mode_of(upload), 0700u);
  EXPECT_EQ(mode_of(upload / "import"), 0700u);
  EXPECT_EQ(mode_of(upload / "import" / "paper_balance"), 0600u);
  EXPECT_EQ(mode_of(upload / "import" / "credentials.json"), 0600u);
  EXPECT_EQ(mode_of(upload / "install.sh"), 0755u);
  EXPECT_EQ(mode_of(upload / "app" / "quorvane-engine"), 0751u);
  EXPECT_EQ(read_file(upload / "app" / "VERSION"), "0.1.11");

  // Packing replaces the folder with a 0600 archive. The listing shows both .DS_Store entries
  // absent, with modes as gathered.
  pack_upload(home_.path());
  EXPECT_FALSE(fs::exists(upload));
  const fs::path archive = upload_archive_path(home_.path());
  EXPECT_EQ(mode_of(archive), 0600u);
  TempDir unpacked;
  testing::run_tar({"-xzf", archive.string(), "-C", unpacked.path().string()});
  EXPECT_EQ(snapshot_of(unpacked.path()),
            (testing::FolderSnapshot{
                {"install.sh", "file 0755 #!/bin/bash\n"},
                {"app", "folder"},
                {"app/quorvane-engine", "file 0751 engine"},
                {"app/VERSION", "file 0600 0.1.11"},
                {"app/webui", "folder"},
                {"app/webui/js", "folder"},
                {"app/webui/js/app.js", "file 0644 js"},
                {"import", "folder"},
                {"import/paper_balance", "file 0600 250.5"},
                {"import/credentials.json", "file 0600 {\"api_key_id\": \"k\"}"},
            }));
}

// An empty account list creates no import folder at all.
TEST_F(Upload, WithoutAccountsThereIsNoImportFolder) {
  gather_upload(home_.path(), installer_, {}, "0.1.11");
  EXPECT_FALSE(fs::exists(upload_dir_path(home_.path()) / "import"));
}

// Each failure throws a RemoteError naming the step and the OS error text, and the partly gathered
// upload folder is removed.
TEST_F(Upload, FailuresNameTheCauseAndLeaveNoUploadBehind) {
  const fs::path upload = upload_dir_path(home_.path());
  try {
    gather_upload(home_.path(), resources_.path() / "missing", {}, "0.1.11");
    ADD_FAILURE() << "gathered a missing folder";
  } catch (const RemoteError& e) {
    EXPECT_EQ(std::string(e.what()),
              "couldn't gather the program files (No such file or directory (os error 2))");
  }
  EXPECT_FALSE(fs::exists(upload));

  // The program files copy fine here; the missing account file then fails, and the message carries
  // its full path.
  const fs::path gone = data_dir() / "veltrix_state.json";
  try {
    gather_upload(home_.path(), installer_, {gone}, "0.1.11");
    ADD_FAILURE() << "copied a missing file";
  } catch (const RemoteError& e) {
    EXPECT_EQ(std::string(e.what()),
              "couldn't copy " + gone.string() + " (No such file or directory (os error 2))");
  }
  EXPECT_FALSE(fs::exists(upload));
}

// A known_hosts line for a host name with a throw-away key.
std::string host_line(const TempDir& dir, const std::string& name) {
  // Hashing the host name gives each host its own key file in the shared folder. ssh-keygen makes
  // an unencrypted key quietly. rfind(' ') cuts the comment from "type key comment", and the host
  // name is prefixed to form a known_hosts line.
  const fs::path key = dir / ("key-" + std::to_string(std::hash<std::string>{}(name)));
  ChildRun run;
  run.argv = {"ssh-keygen", "-t", "ed25519", "-N", "", "-q", "-f", key.string()};
  EXPECT_TRUE(run_child(run).succeeded());
  std::string pub = read_file(key.string() + ".pub");
  return name + " " + pub.substr(0, pub.rfind(' ')) + "\n";
}

TEST(ForgetHostKeys, RemovesOnlyTheTypedAddressesEntries) {
  TempDir home, keys;
  const std::string on_2222 = host_line(keys, "[127.0.0.1]:2222");
  const std::string on_22 = host_line(keys, "127.0.0.1");
  const std::string other = host_line(keys, "203.0.113.7");
  const fs::path known_hosts = known_hosts_path(home.path());
  const auto reset = [&] {
    write_file(known_hosts, on_2222 + on_22 + other);
    ::chmod(known_hosts.c_str(), 0600);
  };

  reset();
  forget_host_keys(home.path(), "root@127.0.0.1:2222");
  EXPECT_EQ(read_file(known_hosts), on_22 + other);
  EXPECT_FALSE(fs::exists(known_hosts.string() + ".old"));
  EXPECT_EQ(mode_of(known_hosts) & 077, 0u);

  reset();
  forget_host_keys(home.path(), "ssh://admin@127.0.0.1/");
  EXPECT_EQ(read_file(known_hosts), on_2222 + other);
  reset();
  forget_host_keys(home.path(), "127.0.0.1:22");
  EXPECT_EQ(read_file(known_hosts), on_2222 + other);

  reset();
  // A malformed address and an unknown host both leave the file unchanged without throwing.
  forget_host_keys(home.path(), "root@bad host");
  forget_host_keys(home.path(), "198.51.100.1");
  EXPECT_EQ(read_file(known_hosts), on_2222 + on_22 + other);

  // Without a known_hosts file, nothing is created.
  TempDir empty;
  forget_host_keys(empty.path(), "127.0.0.1");
  EXPECT_FALSE(fs::exists(known_hosts_path(empty.path())));
}

}  // namespace
}  // namespace marrowind
