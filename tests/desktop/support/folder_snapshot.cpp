/*
 * Walks a folder tree without following links and maps each entry's path relative to the root to
 * text giving its kind and, for a file, its permission bits and content, so two snapshots compare
 * with plain map equality. A file over 64 KiB is shown as the SHA-256 hex digest of its bytes,
 * computed through OpenSSL's EVP interface in 1 MiB blocks.
 */
#include "tests/desktop/support/folder_snapshot.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/temp_dir.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kShownWhole = 64 * 1024;

// The SHA-256 of a file's bytes, read a block at a time.
std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> block(1 << 20);
  // The gcount check lets the final partial block still be hashed, since read fails on it at end
  // of file; an empty file hashes zero bytes.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace

FolderSnapshot snapshot_of(const fs::path& root) {
  FolderSnapshot snapshot;
  if (!fs::exists(root)) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    struct stat status {};
    ::lstat(it->path().c_str(), &status);
    if (S_ISLNK(status.st_mode)) {
      snapshot[relative] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(status.st_mode)) {
      snapshot[relative] = "folder";
    } else {
      // A file of exactly 64 KiB is still shown whole; only larger files are hashed.
      const std::string content = static_cast<std::uintmax_t>(status.st_size) > kShownWhole
                                      ? "sha256:" + sha256_of_file(it->path())
                                      : quorvane::testing::read_file(it->path());
      // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, printed as
      // four octal digits, for example 0755.
      snapshot[relative] = fmt::format("file {:04o} {}", status.st_mode & 07777, content);
    }
  }
  return snapshot;
}

}  // namespace marrowind::testing
