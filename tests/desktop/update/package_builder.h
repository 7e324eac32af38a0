// Release packages for tests: gzip tar archives with any kind of entry, built in memory
// with libarchive (so devices and FIFOs need no root), and a package file on disk.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/os/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace marrowind::update::testing {

// One archive entry as make_tar_gz writes it; kind picks the tar file type and decides how content
// is used.
struct TarEntry {
  enum Kind { file, folder, symlink, hardlink, fifo, device };
  std::string name;
  Kind kind = file;
  std::string content;  // a file's bytes, or a link's target
  // Permission bits, set on every kind of entry; the helper functions below choose a default for
  // each kind.
  int mode = 0644;
};

inline TarEntry file_entry(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), TarEntry::file, std::move(content), mode};
}
inline TarEntry folder_entry(std::string name, int mode = 0755) {
  return {std::move(name), TarEntry::folder, "", mode};
}
inline TarEntry symlink_entry(std::string name, std::string target) {
  return {std::move(name), TarEntry::symlink, std::move(target), 0777};
}
inline TarEntry hardlink_entry(std::string name, std::string target) {
  return {std::move(name), TarEntry::hardlink, std::move(target), 0644};
}
// Meant for the fifo and device kinds, which carry no content.
inline TarEntry special_entry(std::string name, TarEntry::Kind kind) {
  return {std::move(name), kind, "", 0644};
}

// Returns the whole .tar.gz as a byte string. libarchive hands each piece of output to the write
// lambda, which appends it to out; any libarchive failure on open or header throws
// std::runtime_error.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A value of 1 stops libarchive from padding the last block to its full size, so the output ends
  // right after the compressed data and a package cut by a few bytes loses real gzip data, not
  // padding.
  archive_write_set_bytes_in_last_block(a, 1);
  // A lambda with no captures converts to the plain function pointer libarchive expects; sink is
  // the &out passed to archive_write_open.
  const auto write = [](archive*, void* sink, const void* data, size_t length) -> la_ssize_t {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(a, &out, nullptr, write, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open failed");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_uid(entry, 4242);  // an owner the unpacking must not take over
    archive_entry_set_gid(entry, 4242);
    switch (e.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::hardlink:
        // A hard link is written as a regular-file entry that names its target and has no size or
        // data of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case TarEntry::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // Any device numbers will do; the tests only need an entry of the device type to exist.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive_write_header: ") + archive_error_string(a));
    // Only regular files with bytes carry data; folders, links, FIFOs, devices and empty files are
    // headers only.
    if (e.kind == TarEntry::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// `bytes` in a fresh file, open for reading.
inline quorvane::os::UniqueFd package_file(const quorvane::testing::TempDir& dir,
                                           const std::string& bytes) {
  // One counter for every call in the process, so several packages written into the same TempDir
  // get distinct names, such as package-1.tar.gz and then package-2.tar.gz.
  static int count = 0;
  const auto path = dir / ("package-" + std::to_string(++count) + ".tar.gz");
  quorvane::testing::write_file(path, bytes);
  // The path isn't returned; callers keep only the descriptor.
  return quorvane::os::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace marrowind::update::testing
