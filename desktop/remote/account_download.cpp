/*
 * Brings the bots' data from the server in three steps that a caller runs in order:
 * stop_server_bots, download_accounts, unpack_accounts. The download streams a packing command's
 * output, run over ssh, straight into a private archive file. unpack_accounts extracts it with tar
 * into a fresh private folder and keeps only expected names that are plain files. It then renames
 * existing local copies to stamped backups and moves the kept files into place. UnpackFolder
 * removes the folder and the archive on every path out of unpack_accounts.
 */
#include "desktop/remote/account_download.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/account/account_files.h"
#include "desktop/base/os_error.h"
#include "desktop/base/text.h"
#include "desktop/base/unix_now.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/remote_text.h"
#include "desktop/remote/run_remote.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/server_services.h"
#include "desktop/remote/ssh_command.h"
#include "engine/base/os/child_run.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::ChildStream;
using quorvane::os::run_child;
using quorvane::os::UniqueFd;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDownloadFailed =
    "the bots are stopped on the server, but their accounts couldn't be downloaded — they are "
    "still safe on the server. Try again.";
constexpr std::string_view kUnpackFailed = "couldn't unpack the server's accounts: ";

// lstat does not follow links, so a symbolic link that carries a data file's name does not count
// as plain.
bool is_plain_file(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Also lstat: a dangling link still counts as present and is moved aside.
bool exists_here(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A folder only this user can enter, inside the server folder; removed with everything
// in it, and the downloaded archive with it, when the unpack ends.
class UnpackFolder {
 public:
  explicit UnpackFolder(const fs::path& data_dir) : archive_(download_archive_path(data_dir)) {
    std::string pattern = (server_dir(data_dir) / "unpack-XXXXXX").string();
    // If mkdtemp fails, path_ stays empty; unpack_accounts treats that as an error and the
    // destructor skips the folder.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mkdtemp makes it 0700
  }
  ~UnpackFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
    fs::remove(archive_, ignored);
  }
  UnpackFolder(const UnpackFolder&) = delete;
  UnpackFolder& operator=(const UnpackFolder&) = delete;

  const fs::path& path() const { return path_; }
  const fs::path& archive() const { return archive_; }

 private:
  fs::path archive_;
  fs::path path_;
};

}  // namespace

void stop_server_bots(const fs::path& data_dir, std::string_view typed_address) {
  try {
    run_remote(data_dir, typed_address, stop_both_services_command());
  } catch (const RemoteError& e) {
    // The original reason follows the sentence, so the user sees both.
    throw RemoteError(
        fmt::format("couldn't stop the bots on the server, so nothing was moved: {}", e.what()));
  }
}

void download_accounts(const fs::path& data_dir, std::string_view typed_address) {
  const fs::path archive = download_archive_path(data_dir);
  // Opened before ssh runs, so a failure to create the file stops the download with the system's
  // text before anything remote happens.
  const UniqueFd out = open_private_file(archive, PrivateWrite::replace);
  if (!out) throw RemoteError(os_error_text(errno));
  // Every failure after the open deletes the partial archive before throwing.
  const auto fail = [&](std::string_view sentence) {
    ::unlink(archive.c_str());
    throw RemoteError(std::string(sentence));
  };
  ChildRun run;
  try {
    run.argv = ssh_command(data_dir, typed_address);
  } catch (const RemoteError& e) {
    fail(e.what());
  }
  // The packing command is appended after ssh's own arguments, as the remote command ssh runs.
  run.argv.push_back(pack_data_files_command());
  run.in = ChildStream::null_device();
  run.out = ChildStream::file(out.get());
  run.err = ChildStream::null_device();
  const ChildResult result = run_child(run);
  if (!result.started()) fail(os_error_text(result.start_error));
  if (!result.succeeded()) fail(kDownloadFailed);
}

int unpack_accounts(const fs::path& data_dir) {
  const UnpackFolder folder(data_dir);
  // errno still holds mkdtemp's error here, since nothing has run since the constructor.
  if (folder.path().empty()) throw RemoteError(std::string(kUnpackFailed) + os_error_text(errno));

  // Owned by this user whatever the archive says, with this user's umask; the names
  // are checked below, so links, folders and other members stay in the folder.
  ChildRun tar;
  tar.argv = {"tar",
              "-xzf",
              folder.archive().string(),
              "-C",
              folder.path().string(),
              "--no-same-owner",
              "--no-same-permissions"};
  const ChildResult result = run_child(tar);
  if (!result.started()) throw RemoteError(os_error_text(result.start_error));
  if (!result.succeeded())
    throw RemoteError(std::string(kUnpackFailed) +
                      trim_white_space(utf8_replacing_each_cut_sequence(result.err)));

  std::vector<std::string> kept;
  for (const std::string& name : bot_data_files()) {
    const fs::path unpacked = folder.path() / name;
    // Missing names are skipped; anything that is not a regular file stays in the folder and is
    // removed with it.
    if (!is_plain_file(unpacked)) continue;
    struct stat status {};
    // Data files are never programs: no execute, set-id or sticky bits.
    if (::lstat(unpacked.c_str(), &status) == 0) ::chmod(unpacked.c_str(), status.st_mode & 0666);
    kept.push_back(name);
  }
  if (kept.empty())
    throw RemoteError(std::string(kUnpackFailed) + "no account files in the download");

  const std::uint64_t stamp = unix_now();
  int moved_aside = 0;
  for (const std::string& name : bot_data_files()) {
    const fs::path local = data_dir / name;
    // Only names present locally are moved; a failed rename is not counted and leaves that file
    // where it was.
    if (!exists_here(local)) continue;
    if (std::rename(local.c_str(), (data_dir / backup_name(name, stamp)).c_str()) == 0)
      ++moved_aside;
  }
  for (const std::string& name : kept) {
    // A failure here leaves any earlier kept files already moved in and the backups already made.
    if (std::rename((folder.path() / name).c_str(), (data_dir / name).c_str()) != 0)
      throw RemoteError(std::string(kUnpackFailed) + os_error_text(errno));
  }
  return moved_aside;
}

}  // namespace marrowind
