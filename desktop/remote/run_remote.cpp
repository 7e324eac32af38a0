/*
 * Runs one command over ssh. It either returns the decoded standard output or throws a RemoteError
 * whose sentence comes from the output's last ERROR: line or from ssh's error output.
 */
#include "desktop/remote/run_remote.h"

#include "desktop/base/os_error.h"
#include "desktop/base/text.h"
#include "desktop/remote/output_value.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/ssh_command.h"
#include "desktop/remote/ssh_error_text.h"
#include "engine/base/os/child_run.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::run_child;

std::string run_remote(const std::filesystem::path& data_dir, std::string_view typed_address,
                       const std::string& remote_command) {
  ChildRun run;
  run.argv = ssh_command(data_dir, typed_address);
  run.argv.push_back(remote_command);
  const ChildResult result = run_child(run);
  if (!result.started())
    throw RemoteError("couldn't run ssh (" + os_error_text(result.start_error) +
                      "). This computer needs OpenSSH, which macOS and Windows 10+ include.");
  // The output is decoded before the exit status is checked because the ERROR: line is searched
  // for in it.
  std::string output = utf8_replacing_each_cut_sequence(result.out);
  if (result.succeeded()) return output;
  if (auto line = last_error_line(output)) throw RemoteError(*line);
  throw RemoteError(friendly_ssh_error(utf8_replacing_each_cut_sequence(result.err)));
}

}  // namespace marrowind
