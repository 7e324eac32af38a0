/*
 * Unpacks a gzip tar archive entry by entry, creating every file, folder and link through
 * descriptors opened below `folder_fd` rather than through path strings. extract_package rewinds
 * the archive, opens a libarchive reader and passes each header to unpack_entry. unpack_entry
 * checks the name's steps and the entry type, walks to the parent folder with open_parent
 * (refusing links and non-folders on the way), then writes a file, makes a folder or makes a link
 * whose target was checked by link_stays_inside. The first refusal or failure throws and ends the
 * loop, so entries read before it stay unpacked.
 */
#include "desktop/update/package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "desktop/update/update_error.h"
#include "engine/base/os/unique_fd.h"

namespace marrowind::update {

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using quorvane::os::UniqueFd;

[[noreturn]] void refuse(const std::string& reason) {
  throw UpdateError("the update package was refused: it has " + reason);
}

[[noreturn]] void damaged(archive* a) {
  const char* detail = archive_error_string(a);
  throw UpdateError(std::string("the update package is damaged: ") +
                    (detail ? detail : "it can't be read as a gzip tar archive"));
}

// Splits on '/', dropping empty and "." steps but keeping "..": "./bin//x/" gives ["bin", "x"].
// The `<=` bound makes the text after the last slash count as a step; a trailing slash only adds
// an empty step, which is dropped.
std::vector<std::string> steps_of(const std::string& path) {
  std::vector<std::string> steps;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(begin, end - begin);
    if (!step.empty() && step != ".") steps.push_back(std::move(step));
    begin = end + 1;
  }
  return steps;
}

// The entry's path as steps below the folder; refuses paths that could leave it.
std::vector<std::string> checked_steps(const std::string& name) {
  // Checked before splitting, because steps_of drops the empty leading step and "/etc/x" would
  // otherwise read as "etc/x".
  if (!name.empty() && name[0] == '/') refuse("an entry with an absolute path (" + name + ")");
  std::vector<std::string> steps = steps_of(name);
  for (const auto& step : steps)
    if (step == "..") refuse("an entry leading out of its folder (" + name + ")");
  return steps;
}

// A link at `steps` stays inside when its target is relative and only climbs (with
// leading ".." steps) as far as the top of the folder, never after naming anything: a
// name might itself be a link, and climbing out of one could leave the folder.
bool link_stays_inside(const std::vector<std::string>& steps, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  std::size_t climbs = 0;
  bool named = false;
  for (const auto& step : steps_of(target)) {
    if (step == "..") {
      if (named) return false;
      ++climbs;
    } else {
      named = true;
    }
  }
  // The link's own folder lies steps.size() - 1 steps below the top. For a link at "a/b/l",
  // "../../x" climbs 2 and 3 <= 3 holds; "../../../x" climbs 3 and fails, and "x/../y" already
  // failed when ".." followed a name.
  return climbs + 1 <= steps.size();
}

// Why opening `step` as a folder failed: a link or a file is in the way.
[[noreturn]] void refuse_in_the_way(int folder, const std::string& step, const std::string& name) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW stats the name itself; if that fails or it isn't a link, the message
  // blames a non-folder instead.
  if (::fstatat(folder, step.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
    refuse("an entry written through a symbolic link (" + name + ")");
  refuse("an entry below something that isn't a folder (" + name + ")");
}

// The folder that holds the entry's last step, opened without following any link and
// made where the archive names no folder entry of its own.
UniqueFd open_parent(int root, const std::vector<std::string>& steps, const std::string& name) {
  // A duplicate, so the UniqueFd returned can be closed without closing the caller's root; an
  // entry with one step gets this copy of the root.
  UniqueFd current(::dup(root));
  if (!current) throw_os_error("couldn't unpack the update", errno);
  // Only the steps before the last are walked; the caller creates the last one itself.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const char* step = steps[i].c_str();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current.get(), step, flags);
    if (next < 0 && errno == ENOENT) {
      // The archive may list a file before (or without) its folder, so missing folders are made
      // here; EEXIST is tolerated and the reopen with the same flags still refuses whatever now
      // stands there if it is a link or a file.
      if (::mkdirat(current.get(), step, 0755) != 0 && errno != EEXIST)
        throw_os_error("couldn't unpack " + name, errno);
      next = ::openat(current.get(), step, flags);
    }
    if (next < 0) {
      // O_NOFOLLOW reports a link as ELOOP and O_DIRECTORY reports a non-folder as ENOTDIR.
      if (errno == ELOOP || errno == ENOTDIR) refuse_in_the_way(current.get(), step, name);
      throw_os_error("couldn't unpack " + name, errno);
    }
    current = UniqueFd(next);
  }
  return current;
}

void write_file(archive* a, archive_entry* entry, int parent, const std::string& step,
                const std::string& name) {
  const UniqueFd file(
      ::openat(parent, step.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    if (errno == ELOOP) refuse("an entry written through a symbolic link (" + name + ")");
    throw_os_error("couldn't unpack " + name, errno);
  }
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    // Each block comes with its own offset, and blocks may skip holes, so data is written with
    // pwrite at that offset rather than appended.
    const int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is accepted; only worse statuses end the unpack as damage.
    if (status < ARCHIVE_WARN) damaged(a);
    const char* bytes = static_cast<const char*>(block);
    std::size_t written = 0;
    while (written < size) {
      const ssize_t n = ::pwrite(file.get(), bytes + written, size - written,
                                 static_cast<off_t>(offset) + static_cast<off_t>(written));
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes is reported as ENOSPC, since it carries no errno of its own.
      if (n <= 0) throw_os_error("couldn't unpack " + name, n < 0 ? errno : ENOSPC);
      written += static_cast<std::size_t>(n);
    }
  }
  // Setting the declared size also gives the file a trailing hole for which no block was written.
  if (archive_entry_size_is_set(entry) &&
      ::ftruncate(file.get(), static_cast<off_t>(archive_entry_size(entry))) != 0)
    throw_os_error("couldn't unpack " + name, errno);
  // Masking with 0777 keeps only the read, write and execute bits, dropping setuid, setgid and
  // sticky.
  if (::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0)
    throw_os_error("couldn't unpack " + name, errno);
}

void make_folder(archive_entry* entry, int parent, const std::string& step,
                 const std::string& name) {
  // EEXIST is accepted only when a real folder is already there, such as one open_parent made for
  // an earlier entry.
  if (::mkdirat(parent, step.c_str(), 0700) != 0) {
    if (errno != EEXIST) throw_os_error("couldn't unpack " + name, errno);
    struct stat status {};
    if (::fstatat(parent, step.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode))
      refuse("a folder entry where something else already is (" + name + ")");
  }
  // The owner keeps full access so the rest of the package can be written into it.
  if (::fchmodat(parent, step.c_str(), (archive_entry_perm(entry) & 0777) | 0700, 0) != 0)
    throw_os_error("couldn't unpack " + name, errno);
}

void unpack_entry(archive* a, archive_entry* entry, int root) {
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) refuse("an entry without a readable name");
  const std::string name = raw_name;
  const std::vector<std::string> steps = checked_steps(name);

  // Checked before the type switch, whatever type a hard-link entry reports.
  if (archive_entry_hardlink(entry) != nullptr) refuse("a hard link (" + name + ")");
  const auto type = archive_entry_filetype(entry);
  switch (type) {
    case AE_IFREG:
    case AE_IFDIR:
    case AE_IFLNK:
      break;
    case AE_IFCHR:
    case AE_IFBLK:
      // refuse never returns, so no case falls through into the next.
      refuse("a device (" + name + ")");
    case AE_IFIFO:
      refuse("a FIFO (" + name + ")");
    default:
      refuse("an entry that is neither a file, a folder nor a link (" + name + ")");
  }
  // A name such as "." or "./" splits into no steps at all.
  if (steps.empty()) {
    if (type == AE_IFDIR) return;  // the package's own top folder, "./"
    refuse("an entry without a name");
  }

  const UniqueFd parent = open_parent(root, steps, name);
  const std::string& step = steps.back();
  if (type == AE_IFREG) return write_file(a, entry, parent.get(), step, name);
  if (type == AE_IFDIR) return make_folder(entry, parent.get(), step, name);

  const char* target = archive_entry_symlink(entry);
  // The target is judged against the link's own position, so the same target text can pass deep in
  // the tree and fail near the top.
  if (target == nullptr || !link_stays_inside(steps, target))
    refuse("a symbolic link leading outside the package (" + name + " -> " +
           (target ? target : "") + ")");
  // symlinkat doesn't replace an existing name, so a link over an earlier entry ends in EEXIST and
  // a refusal.
  if (::symlinkat(target, parent.get(), step.c_str()) != 0) {
    if (errno == EEXIST) refuse("a link where something else already is (" + name + ")");
    throw_os_error("couldn't unpack " + name, errno);
  }
}

}  // namespace

void extract_package(int archive_fd, int folder_fd) {
  // The archive is read from the descriptor's current offset, so it is rewound first; lseek must
  // report offset 0.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) throw_os_error("couldn't read the update", errno);
  Archive a(archive_read_new(), archive_read_free);
  if (!a) throw UpdateError("couldn't start unpacking the update");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // Reads in blocks of 64 KiB.
  if (archive_read_open_fd(a.get(), archive_fd, 1 << 16) != ARCHIVE_OK) damaged(a.get());
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) damaged(a.get());
    unpack_entry(a.get(), entry, folder_fd);
  }
}

}  // namespace marrowind::update
