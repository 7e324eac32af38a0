/*
 * Gives the calling thread a private mount namespace and records each mount made in it, so the
 * destructor can detach them newest first. A thread_local flag ensures each thread enters the
 * namespace at most once, and the root is made recursively private right away so mounts made here
 * do not propagate back. fill_file_system writes 4 KiB blocks until a write stops succeeding.
 */
#include "tests/desktop/support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace marrowind::testing {
namespace {

std::runtime_error failure(const std::string& what) {
  // errno must be read before any other call can change it, so this is built right after the
  // failing call.
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Once per thread: a mount namespace of its own whose mounts don't spread back.
void enter_private_namespace() {
  thread_local bool entered = false;
  if (entered) return;
  // Needs CAP_SYS_ADMIN; processes later started from this thread inherit the namespace.
  if (::unshare(CLONE_NEWNS) != 0) throw failure("unshare(CLONE_NEWNS)");
  // Without this, a root with shared propagation would carry new mounts back into the original
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    throw failure("making / private");
  entered = true;
}

}  // namespace

std::string PrivateMounts::unavailable_reason() {
  // Only the effective uid is checked; an empty string means tests may go ahead.
  if (::geteuid() != 0) return "private mounts need root";
  return "";
}

PrivateMounts::PrivateMounts() { enter_private_namespace(); }

PrivateMounts::~PrivateMounts() {
  // MNT_DETACH unmounts lazily even when busy, and errors are ignored. Reverse order removes a
  // mount stacked on an earlier one first.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

void PrivateMounts::mount_tmpfs(const std::filesystem::path& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
    throw failure("mounting a tmpfs at " + at.string());
  // Recorded only after the mount succeeds.
  mounted_.push_back(at);
}

void PrivateMounts::make_read_only(const std::filesystem::path& folder) {
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    throw failure("binding " + folder.string());
  // Recorded right after the bind, so the destructor still detaches it if the read-only remount
  // below throws.
  mounted_.push_back(folder);
  // A bind mount cannot be made read-only in the call that creates it, so a second remount with
  // MS_BIND and MS_RDONLY sets that flag.
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    throw failure("making " + folder.string() + " read-only");
}

void fill_file_system(const std::filesystem::path& folder) {
  const auto path = folder / "filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw failure("creating " + path.string());
  const std::string block(4096, 'x');
  // The loop ends when write returns 0 or -1, normally with ENOSPC. That error is not reported,
  // and the filler file stays.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

}  // namespace marrowind::testing
