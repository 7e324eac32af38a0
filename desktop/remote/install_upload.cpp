/*
 * Stages an install in the server folder. gather_upload copies the installer tree, the account
 * files and the version into upload/. pack_upload tars that folder into upload.tgz and removes it.
 * run_installer sends the archive through ssh, with both output streams appended to install.log.
 * The calls need that order, because each one reads what the one before it left in the server
 * folder. A failure that stops the install is thrown as a RemoteError carrying the sentence the
 * user sees.
 */
#include "desktop/remote/install_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop/account/account_files.h"
#include "desktop/base/os_error.h"
#include "desktop/base/text.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/remote_text.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/ssh_command.h"
#include "engine/base/os/child_run.h"
#include "engine/base/os/unique_fd.h"
#include "engine/base/os/write_all.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::ChildStream;
using quorvane::os::run_child;
using quorvane::os::UniqueFd;
using quorvane::os::write_all;

namespace {

namespace fs = std::filesystem;

// Uses stat, so a symbolic link counts only when its target exists.
bool exists_here(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Copies `source` into a new file at `target` that is 0600 before its first byte;
// 0, or the error number of the first failure.
int copy_private(const fs::path& source, const fs::path& target) {
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  // Opening the target through open_private_file makes it 0600 and empty before any account data
  // is written into it.
  const UniqueFd out = open_private_file(target, PrivateWrite::replace);
  if (!out) return errno;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      // A read interrupted by a signal is retried instead of being treated as a failure.
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = write_all(out.get(), std::string_view(buffer, got)); error != 0)
      return error;
  }
}

}  // namespace

std::error_code copy_program_files(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return error;
  fs::directory_iterator entries(source, error);
  if (error) return error;
  for (const fs::directory_entry& entry : entries) {
    const fs::path name = entry.path().filename();
    if (name == ".DS_Store") continue;
    const fs::path target = destination / name;
    // is_directory sets error when it can't check the entry. The else branch then skips the copy,
    // and the check after it returns that error.
    if (entry.is_directory(error)) {
      error = copy_program_files(entry.path(), target);
    } else if (!error) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
      // The source's permission bits are applied after copy_file, so executable files stay
      // executable. After a failed copy the mode is none and the status call is skipped.
      const fs::perms mode =
          error ? fs::perms::none : fs::status(entry.path(), error).permissions();
      if (!error) fs::permissions(target, mode, error);
    }
    if (error) return error;
  }
  return error;
}

std::vector<fs::path> local_account_files(const fs::path& data_dir, const fs::path& user_dir) {
  std::vector<fs::path> files;
  for (const std::string& name : bot_data_files()) {
    if (exists_here(data_dir / name)) files.push_back(data_dir / name);
  }
  for (const char* name : {"credentials.json", "configured"}) {
    if (exists_here(user_dir / name)) files.push_back(user_dir / name);
  }
  return files;
}

bool credentials_file_exists(const fs::path& user_dir) {
  return exists_here(user_dir / "credentials.json");
}

void gather_upload(const fs::path& data_dir, const fs::path& installer_dir,
                   const std::vector<fs::path>& account_files, std::string_view version) {
  const fs::path upload = upload_dir_path(data_dir);
  // Removing any earlier upload/ first lets mkdir create it afresh as 0700, since mkdir fails with
  // EEXIST on an existing folder.
  remove_quietly(upload);
  std::error_code error;
  if (::mkdir(upload.c_str(), 0700) != 0) error.assign(errno, std::generic_category());
  if (!error) error = copy_program_files(installer_dir, upload);
  if (error) {
    remove_quietly(upload);
    throw RemoteError("couldn't gather the program files (" + os_error_text(error.value()) + ")");
  }

  if (!account_files.empty()) {
    const fs::path import = upload / "import";
    ::mkdir(import.c_str(), 0700);
    for (const fs::path& file : account_files) {
      // The first account file that can't be copied removes the whole upload folder before the
      // throw, so no partial set of account files stays behind.
      if (const int failed = copy_private(file, import / file.filename()); failed != 0) {
        remove_quietly(upload);
        throw RemoteError("couldn't copy " + file.string() + " (" + os_error_text(failed) + ")");
      }
    }
  }

  // When app/VERSION can't be opened (for example, when the tree has no app folder), nothing is
  // written and no error is raised.
  if (const UniqueFd out = open_private_file(upload / "app" / "VERSION", PrivateWrite::replace))
    write_all(out.get(), version);
}

void pack_upload(const fs::path& data_dir) {
  const fs::path upload = upload_dir_path(data_dir);
  const fs::path archive = upload_archive_path(data_dir);
  ::unlink(archive.c_str());
  // The destructor of Cleanup removes upload/ on every exit from this function, including the
  // throws from fail.
  struct Cleanup {
    const fs::path& folder;
    ~Cleanup() { remove_quietly(folder); }
  } cleanup{upload};
  const auto fail = [&](std::string sentence) {
    ::unlink(archive.c_str());
    throw RemoteError(std::move(sentence));
  };

  // The archive is created as 0600 here, so tar writes into a file that is already private. The
  // descriptor is closed at once.
  if (!open_private_file(archive, PrivateWrite::replace))
    fail("couldn't pack the upload: " + os_error_text(errno));
  ChildRun tar;
  tar.argv = {"tar", "-czf", archive.string(), "-C", upload.string(), "."};
  const ChildResult result = run_child(tar);
  if (!result.started()) fail("couldn't run tar (" + os_error_text(result.start_error) + ")");
  if (!result.succeeded())
    fail("couldn't pack the upload: " +
         trim_white_space(utf8_replacing_each_cut_sequence(result.err)));
}

ChildResult run_installer(const std::filesystem::path& data_dir, std::string_view typed_address,
                          const std::string& remote_command) {
  const UniqueFd log = open_private_file(install_log_path(data_dir), PrivateWrite::append);
  if (!log) throw RemoteError("couldn't write the install log (" + os_error_text(errno) + ")");
  const UniqueFd upload(::open(upload_archive_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
  if (!upload) throw RemoteError("couldn't read the upload (" + os_error_text(errno) + ")");
  // A second descriptor on the same log, also closed on exec, gives ssh separate output and error
  // streams that both append to install.log.
  const UniqueFd log_again(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
  if (!log_again) throw RemoteError(os_error_text(errno));

  ChildRun run;
  run.argv = ssh_command(data_dir, typed_address);
  run.argv.push_back(remote_command);
  run.in = ChildStream::file(upload.get());
  run.out = ChildStream::file(log.get());
  run.err = ChildStream::file(log_again.get());
  return run_child(run);
}

}  // namespace marrowind
