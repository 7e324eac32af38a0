/*
 * Starts a child with posix_spawn or posix_spawnp. spawn_child makes a close-on-exec pipe for each
 * stream given as a pipe and keeps this process's end in the SpawnedChild. SpawnSetup records how
 * the child's pipe ends, the null device or the caller's files become descriptors 0 to 2. It also
 * resets the child's signal mask and signal actions and closes every descriptor above 2. On any
 * failure the result is reset, so only error, and pipe_error where a pipe failed, are set and
 * started() is false.
 */
#include "engine/base/os/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quorvane::os {
namespace {

// These pointers point into `texts` and end with the null entry that exec expects, so `texts` must
// outlive them unchanged. The const_cast only meets the spawn API's char* const* type.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  // The child starts with an empty signal mask and every signal at its default action, so signals
  // this process blocks or ignores do not carry over.
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Points the child's descriptor `target` at the stream (`child_end`: a pipe's end).
  void wire(const ChildStream& stream, int target, const UniqueFd& child_end) {
    switch (stream.kind) {
      case ChildStream::Kind::kInherit:
        break;
      case ChildStream::Kind::kNullDevice:
        // Standard input gets the null device read-only; output and error get it write-only.
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                         target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
      case ChildStream::Kind::kPipe:
        // The copy made by dup2 does not carry close-on-exec, so the child keeps it, while the
        // O_CLOEXEC original closes at exec.
        posix_spawn_file_actions_adddup2(&actions_, child_end.get(), target);
        break;
      case ChildStream::Kind::kFile:
        posix_spawn_file_actions_adddup2(&actions_, stream.fd, target);
        break;
    }
  }
  // Nothing else of this process's (sockets, databases, other children's pipes) reaches it.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

SpawnedChild spawn_child(const ChildSpec& spec) {
  SpawnedChild child;
  // An empty argv leaves no argv[0] to run, so the call fails with EINVAL and nothing is spawned.
  if (spec.argv.empty()) {
    child.error = EINVAL;
    return child;
  }
  const ChildStream* streams[3] = {&spec.in, &spec.out, &spec.err};
  UniqueFd* ours[3] = {&child.in, &child.out, &child.err};
  UniqueFd child_ends[3];
  for (int target = 0; target < 3; ++target) {
    if (streams[target]->kind != ChildStream::Kind::kPipe) continue;
    int ends[2];
    // O_CLOEXEC keeps both ends out of any child spawned meanwhile. On failure the whole result is
    // reset, which drops the ends already made for earlier streams.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      child = SpawnedChild{};
      child.error = errno;
      child.pipe_error = true;
      return child;
    }
    const bool input = target == STDIN_FILENO;  // the child reads it, we write
    // Example: for standard output (target 1), the child gets ends[1], the write end, and this
    // process keeps ends[0] to read.
    child_ends[target] = UniqueFd(ends[input ? 0 : 1]);
    *ours[target] = UniqueFd(ends[input ? 1 : 0]);
  }

  SpawnSetup setup;
  for (int target = 0; target < 3; ++target)
    setup.wire(*streams[target], target, child_ends[target]);
  // File actions run in the order they were added, so descriptors 0 to 2 are set up before
  // everything above them is closed.
  setup.close_the_rest();

  const std::vector<char*> argv = c_strings(spec.argv);
  const char* program = spec.program.empty() ? argv[0] : spec.program.c_str();
  std::vector<char*> envp;
  if (spec.env) envp = c_strings(*spec.env);
  // Without an explicit env, the child gets this process's current environment.
  char* const* env = spec.env ? envp.data() : environ;
  const int error =
      spec.search_path
          ? posix_spawnp(&child.pid, program, setup.actions(), setup.attributes(), argv.data(), env)
          : posix_spawn(&child.pid, program, setup.actions(), setup.attributes(), argv.data(), env);
  // The spawn functions return the error number instead of setting errno. Resetting the result
  // leaves pid at -1 and hands back no pipe ends.
  if (error != 0) {
    child = SpawnedChild{};
    child.error = error;
  }
  return child;
}

}  // namespace quorvane::os
