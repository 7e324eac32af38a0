// Unpacking the accounts fetched from the server: only the expected names, as plain
// files, reach the data directory; older local copies are moved aside under one stamp;
// a download that can't be used changes nothing here.
#include "desktop/remote/account_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "desktop/account/account_files.h"
#include "desktop/base/unix_now.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "tests/desktop/remote/folder_snapshot.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;
using testing::FolderSnapshot;
using testing::run_tar;
using testing::snapshot_of;

// Fixture with two temporary folders: home_ plays the app's data directory and staged_ plays the
// server side. Each test stages files, packs them with download() into the path
// download_archive_path gives, puts older local copies with put(), and then unpacks.
class UnpackAccounts : public ::testing::Test {
 protected:
  // Packs the staged folder's `members` as the server's download.
  void download(const std::vector<std::string>& members, std::vector<std::string> extra = {}) {
    // -C makes member names relative to the staged folder, so "paper_balance" is stored under that
    // name and not as a full path. The extra flags are inserted before the member names so that
    // tar reads them as options.
    std::vector<std::string> args = {"-czf", download_archive_path(data_dir()).string(), "-C",
                                     staged_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), members.begin(), members.end());
    run_tar(args);
  }
  void stage(const std::string& name, const std::string& text) { write_file(staged_ / name, text); }

  // Calls unpack_accounts and expects a RemoteError, returning its message. A call that returns
  // normally is recorded as a test failure and yields an empty string.
  std::string failure() {
    try {
      unpack_accounts(data_dir());
      ADD_FAILURE() << "unpacked";
      return "";
    } catch (const RemoteError& e) {
      return e.what();
    }
  }

  // What the data directory holds apart from the downloaded archive.
  FolderSnapshot local_files() {
    // The archive is dropped from the snapshot because unpack_accounts removes it whether it
    // succeeds or fails. The comparisons after each call in these tests depend on that.
    FolderSnapshot files = snapshot_of(data_dir());
    files.erase("server/download.tgz");
    return files;
  }

  const fs::path& data_dir() const { return home_.path(); }
  void put(const std::string& name, const std::string& text) { write_file(home_ / name, text); }

  TempDir home_, staged_;
};

// The download holds three account files as plain files. It also holds names that must not arrive:
// legal_acceptance.json and server/known_hosts, a symlink named veltrix_config.json, and a
// directory named veltrix_paper_config.json.
TEST_F(UnpackAccounts, OnlyTheExpectedNamesAsPlainFilesComeHome) {
  stage("veltrix_state.json", "server live state");
  stage("veltrix_paper_signals.db", "server paper db");
  stage("paper_balance", "750");
  ::chmod((staged_ / "paper_balance").c_str(), 06755);  // set-id and executable on the server
  stage("legal_acceptance.json", "accepted on the server");
  fs::create_directories(staged_ / "server");
  stage("server/known_hosts", "203.0.113.9 ssh-ed25519 AAAA");
  fs::create_symlink("/etc/passwd", staged_ / "veltrix_config.json");
  fs::create_directories(staged_ / "veltrix_paper_config.json");
  stage("veltrix_paper_config.json/inside", "x");
  download({"veltrix_state.json", "veltrix_paper_signals.db", "paper_balance",
            "legal_acceptance.json", "server/known_hosts", "veltrix_config.json",
            "veltrix_paper_config.json"});

  // Three of these are moved aside: veltrix_state.json, the -wal journal and veltrix_config.json.
  // The download has no -wal file and only a symlink for the config. legal_acceptance.json,
  // credentials.json and server/known_hosts stay as they are.
  put("veltrix_state.json", "older live state");
  put("veltrix_signals.db-wal", "a journal of the older database");
  put("veltrix_config.json", "older config");
  put("legal_acceptance.json", "accepted here");
  put("credentials.json", "kept");
  fs::create_directories(data_dir() / "server");
  write_file(data_dir() / "server" / "known_hosts", "our known hosts");
  const FolderSnapshot before = local_files();

  // Reading the clock before and after the call brackets the stamp the backups must carry.
  const std::uint64_t earliest = unix_now();
  const int moved_aside = unpack_accounts(data_dir());
  const std::uint64_t latest = unix_now();
  EXPECT_EQ(moved_aside, 3);

  // One stamp for every file moved aside.
  std::uint64_t stamp = 0;
  // The digits after the five characters of ".bak-" are the stamp; "name.bak-42" gives 42. The
  // first stamp found becomes the reference, and every other backup must match it. A stamp of 0
  // means no backup has been seen yet.
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    const std::string name = entry.path().filename().string();
    if (const auto at = name.find(".bak-"); at != std::string::npos) {
      const std::uint64_t this_stamp = std::stoull(name.substr(at + 5));
      if (stamp == 0) stamp = this_stamp;
      EXPECT_EQ(this_stamp, stamp) << name;
    }
  }
  ASSERT_GE(stamp, earliest);
  ASSERT_LE(stamp, latest);

  // Each backup keeps the snapshot entry of the file it came from. The three arriving files are
  // taken from after and then checked by content below.
  FolderSnapshot expected = before;
  expected.erase("veltrix_state.json");
  expected.erase("veltrix_signals.db-wal");
  expected.erase("veltrix_config.json");
  expected[backup_name("veltrix_state.json", stamp)] = before.at("veltrix_state.json");
  expected[backup_name("veltrix_signals.db-wal", stamp)] = before.at("veltrix_signals.db-wal");
  expected[backup_name("veltrix_config.json", stamp)] = before.at("veltrix_config.json");
  const FolderSnapshot after = local_files();
  for (const char* name : {"veltrix_state.json", "veltrix_paper_signals.db", "paper_balance"}) {
    ASSERT_EQ(after.count(name), 1u) << name;
    expected[name] = after.at(name);
  }
  EXPECT_EQ(after, expected);
  EXPECT_EQ(read_file(data_dir() / "veltrix_state.json"), "server live state");
  EXPECT_EQ(read_file(data_dir() / "veltrix_paper_signals.db"), "server paper db");
  EXPECT_EQ(read_file(data_dir() / "paper_balance"), "750");
  struct stat status {};
  ASSERT_EQ(::lstat((data_dir() / "paper_balance").c_str(), &status), 0);
  // The mask 07111 covers the set-user-id, set-group-id and sticky bits plus every execute bit.
  // None of them survives from the staged 06755, and the file belongs to the effective user
  // running the test.
  EXPECT_EQ(status.st_mode & 07111, 0u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  // Neither the archive nor the unpacking folder stays.
  EXPECT_EQ(snapshot_of(data_dir() / "server"),
            (FolderSnapshot{{"known_hosts", before.at("server/known_hosts")}}));
}

TEST_F(UnpackAccounts, ADownloadWithoutAccountFilesChangesNothing) {
  stage("legal_acceptance.json", "accepted on the server");
  fs::create_symlink("/etc/passwd", staged_ / "veltrix_state.json");
  fs::create_directories(staged_ / "paper_balance");
  download({"legal_acceptance.json", "veltrix_state.json", "paper_balance"});
  put("veltrix_state.json", "older live state");
  const FolderSnapshot before = local_files();
  EXPECT_EQ(failure(), "couldn't unpack the server's accounts: no account files in the download");
  EXPECT_EQ(snapshot_of(data_dir()), before);
}

// In both cases tar's own refusal becomes the message, and the data directory is left as it was.
TEST_F(UnpackAccounts, AnArchiveTarRefusesChangesNothing) {
  put("veltrix_state.json", "older live state");
  fs::create_directories(data_dir() / "server");

  // Not an archive at all.
  write_file(download_archive_path(data_dir()), "not an archive");
  FolderSnapshot before = local_files();
  std::string text = failure();
  // rfind(prefix, 0) == 0 is a starts-with test. The message keeps tar's text but not its trailing
  // newline.
  EXPECT_EQ(text.rfind("couldn't unpack the server's accounts: ", 0), 0u) << text;
  EXPECT_NE(text.find("not in gzip format"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n') << "trimmed";
  EXPECT_EQ(snapshot_of(data_dir()), before);

  // Members that climb out of the folder, beside a good one.
  stage("veltrix_state.json", "server live state");
  stage("escaped", "outside");
  // -P keeps the leading ".." in the stored name. The transform renames the member escaped to
  // ../../escaped. The good member packed beside it must not arrive either.
  download({"veltrix_state.json", "escaped"}, {"-P", "--transform=s,^escaped$,../../escaped,"});
  before = local_files();
  text = failure();
  EXPECT_NE(text.find("Member name contains '..'"), std::string::npos) << text;
  EXPECT_EQ(snapshot_of(data_dir()), before);
  EXPECT_FALSE(fs::exists(data_dir().parent_path() / "escaped"));
}

}  // namespace
}  // namespace marrowind
