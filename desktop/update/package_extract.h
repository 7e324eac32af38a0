// Unpacking a release package (a gzip tar archive, libarchive) into an empty folder of
// ours, refusing the whole package when any entry could reach outside that folder or
// isn't a plain file, folder or link: an absolute path, a ".." step, a write through a
// symbolic link, a symbolic link leading outside, a hard link, a device, a FIFO or a
// socket. Owners are not taken over (everything belongs to the user installing), and
// permissions keep only the read, write and execute bits (no setuid, setgid or sticky).
#pragma once

namespace marrowind::update {

// Reads the archive from the start of the open file `archive_fd` and unpacks it into the
// folder open as `folder_fd`. Throws UpdateError; the folder may then hold part of the
// package, and nothing outside it has been written.
void extract_package(int archive_fd, int folder_fd);

}  // namespace marrowind::update
