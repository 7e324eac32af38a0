// The application's self-updater: the five operations its update commands use.
//
//   build     settings checked (the address may be used, the key is a minisign key)
//   check     the newest release from the manifest, when it is newer than this build
//   download  the package into a private file, its signature verified, progress per chunk
//   install   the installed folder swapped for the package's content (package_install.h)
//   restart   this process replaced by the installed program, same arguments
//
// Nothing is unpacked, made executable or run before the package's signature and its
// trusted comment's signature verify; the file verified is the same open file unpacked,
// created 0600 in a fresh 0700 folder and unlinked at once, so nobody else can reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/update/minisign.h"
#include "desktop/update/package_install.h"
#include "desktop/update/release_manifest.h"
#include "desktop/update/release_transfer.h"
#include "desktop/update/update_settings.h"
#include "engine/base/os/unique_fd.h"

namespace marrowind::update {

// A downloaded package whose signature verified; only Updater::download makes one.
class VerifiedPackage {
 public:
  int fd() const { return file_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  friend class Updater;
  VerifiedPackage(quorvane::os::UniqueFd file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  quorvane::os::UniqueFd file_;
  std::uint64_t size_ = 0;
};

class Updater {
 public:
  // Throws UpdateError with the reason the settings can't be used.
  static Updater build(const UpdateSettings& settings,
                       std::optional<Installation> installation = running_installation());

  const std::string& current_version() const { return settings_.version; }

  // The manifest's release when its version is newer than this build's, else none.
  // Throws UpdateError (transfer, manifest).
  std::optional<Release> check() const;

  // Throws UpdateError (no signature, transfer, status, verification).
  VerifiedPackage download(const Release& release, const ChunkReceived& on_chunk) const;

  // Throws UpdateError; errors of the file system end in "(os error N)".
  void install(const VerifiedPackage& package) const;

  // Returns only when the new program can't be started, with the reason.
  std::string restart() const;

  // The limits of every transfer (tests shorten them).
  TransferLimits limits;

 private:
  Updater(UpdateSettings settings, MinisignPublicKey key, std::optional<Installation> installation)
      : settings_(std::move(settings)), key_(key), installation_(std::move(installation)) {}

  UpdateSettings settings_;
  MinisignPublicKey key_;
  std::optional<Installation> installation_;
};

}  // namespace marrowind::update
