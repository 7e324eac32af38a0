/*
 * Carries out the updater's steps. build validates the settings once and parses the key. check
 * fetches the manifest and compares versions. download writes the package into a temporary file no
 * other process can reach and verifies it with the key held since build. install and restart both
 * need the installation found at build time. A VerifiedPackage carries the open file from download
 * to install, so the bytes installed are the same bytes that were verified.
 */
#include "desktop/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "desktop/update/app_restart.h"
#include "desktop/update/semantic_version.h"
#include "desktop/update/update_error.h"

namespace marrowind::update {

namespace fs = std::filesystem;
using quorvane::os::UniqueFd;

namespace {

// The manifest body is capped at 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kManifestLimit = 1 << 20;

// An empty file only this process can reach: made 0600 in a fresh 0700 folder, then its
// name and the folder are removed while it stays open.
UniqueFd private_download_file() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // Without a usable temporary directory the folder is made under /tmp.
  if (ec) base = "/tmp";
  std::string folder = (base / "marrowind-update-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr)
    throw_os_error("couldn't make a folder for the download in " + base.string(), errno);
  const fs::path file = fs::path(folder) / "package.tar.gz";
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // errno is saved before unlink and rmdir, which can overwrite it.
  const int error = errno;
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  // The name and folder are already removed even when open failed, so nothing is left on disk.
  if (!fd) throw_os_error("couldn't make a file for the download in " + folder, error);
  return fd;
}

}  // namespace

Updater Updater::build(const UpdateSettings& settings, std::optional<Installation> installation) {
  if (!parse_semantic_version(settings.version))
    throw UpdateError("this build's version '" + settings.version + "' isn't a version number");
  check_update_address(settings.endpoint);
  const MinisignPublicKey key = parse_minisign_public_key(settings.pubkey);
  return Updater(settings, key, std::move(installation));
}

std::optional<Release> Updater::check() const {
  Release release = parse_release_manifest(fetch_text(settings_.endpoint, kManifestLimit, limits));
  const auto available = parse_semantic_version(release.version);
  const auto running = parse_semantic_version(settings_.version);
  // An equal version is no update; only a strictly newer release is returned.
  if (compare_precedence(*available, *running) <= 0) return std::nullopt;
  return release;
}

VerifiedPackage Updater::download(const Release& release, const ChunkReceived& on_chunk) const {
  if (release.signature.empty())
    throw UpdateError("the release has no signature, so it can't be trusted");
  const MinisignSignature signature = parse_minisign_signature(release.signature);
  UniqueFd file = private_download_file();
  fetch_to_file(release.url, file.get(), on_chunk, limits);
  // Verification is given the same descriptor fetch_to_file wrote into; if it throws, the
  // unverified bytes stay only in the unlinked file.
  verify_minisign_file(key_, signature, file.get());
  struct stat status {};
  ::fstat(file.get(), &status);
  // The package size is taken from the finished file itself.
  return VerifiedPackage(std::move(file), static_cast<std::uint64_t>(status.st_size));
}

void Updater::install(const VerifiedPackage& package) const {
  if (!installation_) throw UpdateError("couldn't tell where Marrowind is installed");
  install_package(package.fd(), *installation_);
}

std::string Updater::restart() const {
  // Failure is returned, not thrown, as restart reports every failure through its result.
  if (!installation_) return "couldn't tell where Marrowind is installed";
  return restart_as(installation_->executable, own_arguments());
}

}  // namespace marrowind::update
