/*
 * Runs the install's ssh command with upload.tgz as standard input and both output streams
 * appended to install.log, and returns the child's result.
 */
#include "desktop/remote/installer_run.h"

#include <fcntl.h>

#include <cerrno>

#include "desktop/base/os_error.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/ssh_command.h"
#include "engine/base/os/unique_fd.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::ChildStream;
using quorvane::os::run_child;
using quorvane::os::UniqueFd;

ChildResult run_installer(const std::filesystem::path& data_dir, std::string_view typed_address,
                          const std::string& remote_command) {
  // Both files are opened before ssh starts, so a failure to open either one throws before
  // anything reaches the server.
  const UniqueFd log = open_private_file(install_log_path(data_dir), PrivateWrite::append);
  if (!log) throw RemoteError("couldn't write the install log (" + os_error_text(errno) + ")");
  const UniqueFd upload(::open(upload_archive_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
  if (!upload) throw RemoteError("couldn't read the upload (" + os_error_text(errno) + ")");
  // F_DUPFD_CLOEXEC yields a second descriptor for standard error that shares the log's offset and
  // append flag, so lines from both streams land in the order they arrive.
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
