/*
 * Makes sure the app's ssh key pair exists in the server folder and returns the public key line.
 * ensure_server_key checks both halves with stat; if either is missing, make_key_pair deletes both
 * and runs ssh-keygen, then the public half is read back whole and trimmed.
 */
#include "desktop/remote/server_key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/base/os_error.h"
#include "desktop/base/text.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/remote_text.h"
#include "desktop/remote/server_files.h"
#include "engine/base/os/child_run.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::run_child;

namespace {

// Any stat failure, not only a missing file, counts as absent and so leads to a fresh pair.
bool has_status(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// Both halves are removed first so a new pair never sits beside a leftover half; unlink failures
// such as a missing file are ignored.
void make_key_pair(const std::filesystem::path& key, const std::filesystem::path& public_key) {
  ::unlink(key.c_str());
  ::unlink(public_key.c_str());
  ChildRun run;
  // -N "" gives an empty pass phrase, and -f writes the private key at `key` and the public one
  // beside it with ".pub" added.
  run.argv = {"ssh-keygen",    "-t", "ed25519", "-N",        "", "-C",
              "marrowind-app", "-q", "-f",      key.string()};
  const ChildResult result = run_child(run);
  // Not started means the program couldn't be launched at all; a run that started but failed
  // reports its standard error instead.
  if (!result.started())
    throw RemoteError("couldn't run ssh-keygen (" + os_error_text(result.start_error) +
                      "). This computer needs OpenSSH, which macOS and Windows 10+ include.");
  if (!result.succeeded())
    throw RemoteError("ssh-keygen failed: " +
                      trim_white_space(utf8_replacing_each_cut_sequence(result.err)));
}

}  // namespace

std::string ensure_server_key(const std::filesystem::path& data_dir) {
  const std::filesystem::path key = server_key_path(data_dir);
  // Built the way ssh-keygen names the public half, so this is the file make_key_pair produced.
  const std::filesystem::path public_key = key.string() + ".pub";
  if (!has_status(key) || !has_status(public_key)) make_key_pair(key, public_key);

  std::string text;
  if (const int error = read_whole_file(public_key, text); error != 0)
    throw RemoteError("couldn't read the public key: " + os_error_text(error));
  return trim_white_space(text);
}

}  // namespace marrowind
