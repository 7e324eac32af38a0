/*
 * Drives the updater against a fake release server. check offers a release only when it is newer
 * than the running version, download fetches the package and verifies it against the minisign key,
 * and install unpacks it over the installation folder. Tests publish a signed package and a
 * manifest pointing at it, then call check, download and install in that order. Failures arrive as
 * UpdateError messages.
 */
#include "desktop/update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "desktop/update/app_restart.h"
#include "desktop/update/update_error.h"
#include "tests/desktop/update/package_builder.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/release_server_signing.h"

namespace marrowind::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using quorvane::testing::MinisignKeys;
using quorvane::testing::PackageServing;
using quorvane::testing::read_file;
using quorvane::testing::ReleaseServer;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// Returns the UpdateError message that body throws, or an empty string when it finishes. Any other
// exception still escapes.
template <typename Body>
std::string error_of(Body body) {
  try {
    body();
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The executable starts as "old program" with mode 0755, so reading it tells an install from a
  // refusal.
  void SetUp() override {
    keys_ = quorvane::testing::make_minisign_keys(dir_ / "keys");
    foreign_keys_ = quorvane::testing::make_minisign_keys(dir_ / "foreign");
    installation_ = {dir_ / "apps" / "marrowind", dir_ / "apps" / "marrowind" / "marrowind"};
    fs::create_directories(installation_.folder / "binaries");
    write_file(installation_.executable, "old program");
    ::chmod(installation_.executable.c_str(), 0755);
  }

  UpdateSettings settings(const std::string& version = "0.1.11") {
    return {version, server_.manifest_url(), keys_.pubkey_setting()};
  }
  Updater updater() { return Updater::build(settings(), installation_); }

  // Publishes `package` as version `version`, signed with `keys`; returns the URL.
  std::string publish(const std::string& version, const std::string& package,
                      const MinisignKeys& keys, PackageServing serving = {}) {
    // The package is written to disk only so it can be signed; the server serves its own copy,
    // altered as serving says. Each call replaces the manifest, so only the last release published
    // is offered.
    const auto file = dir_ / ("release-" + version + ".tar.gz");
    write_file(file, package);
    const std::string signature = quorvane::testing::minisign_sign(keys, file, "v" + version);
    const std::string url =
        server_.add_package("marrowind-" + version + ".tar.gz", package, serving);
    server_.set_manifest(quorvane::testing::release_manifest(version, url, signature, "Notes.",
                                                             "2026-03-14T09:30:00Z"));
    return url;
  }

  // The share/marker entry shows the install also unpacks files beside the executable.
  const std::string package_ = make_tar_gz(
      {file_entry("marrowind", "new program", 0755), file_entry("share/marker", "0.1.12")});
  TempDir dir_;
  ReleaseServer server_;
  MinisignKeys keys_, foreign_keys_;
  Installation installation_;
};

TEST_F(UpdaterTest, BuildRefusesSettingsThatCantBeUsed) {
  EXPECT_EQ(error_of([&] {
              Updater::build({"0.1.11", "http://example.com/latest.json", keys_.pubkey_setting()});
            }),
            "the update address http://example.com/latest.json isn't https");
  EXPECT_EQ(error_of([&] {
              Updater::build({"0.1.11", server_.manifest_url(), "RWQ="});
            }),
            "the update signing key isn't a minisign public key in base64");
  EXPECT_EQ(error_of([&] {
              Updater::build({"dev", server_.manifest_url(), keys_.pubkey_setting()});
            }),
            "this build's version 'dev' isn't a version number");
  EXPECT_NO_THROW(Updater::build(built_in_update_settings()));
  // build validates the settings without any network request.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterTest, CheckOffersOnlyANewerRelease) {
  publish("0.1.12", package_, keys_);
  const auto release = updater().check();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "0.1.12");
  EXPECT_EQ(release->notes, "Notes.");
  EXPECT_EQ(release->date, "2026-03-14T09:30:00Z");
  EXPECT_EQ(updater().current_version(), "0.1.11");

  for (const char* running : {"0.1.12", "0.1.13", "0.2.0", "1.0.0"})
    EXPECT_FALSE(Updater::build(settings(running), installation_).check()) << running;
  // A pre-release of 0.1.12 is older than 0.1.12 itself, so the release is offered.
  EXPECT_TRUE(Updater::build(settings("0.1.12-rc.1"), installation_).check());
  publish("0.1.9", package_, keys_);
  EXPECT_FALSE(updater().check());  // "0.1.9" < "0.1.11", though greater as text
  EXPECT_EQ(server_.requests().back().path, "/releases/latest/download/latest.json");
}

TEST_F(UpdaterTest, CheckFailuresAreErrors) {
  server_.set_manifest("{}", 500);
  EXPECT_EQ(error_of([&] { updater().check(); }),
            "the update server answered HTTP 500 for " + server_.manifest_url());
  server_.set_manifest(R"({"version": "0.1.12"})");
  EXPECT_EQ(error_of([&] { updater().check(); }),
            "the release manifest has no package for linux-x86_64");
}

TEST_F(UpdaterTest, ASignedNewerReleaseDownloadsVerifiesAndInstalls) {
  publish("0.1.12", package_, keys_);
  const Updater u = updater();
  const auto release = u.check();
  ASSERT_TRUE(release);
  std::uint64_t received = 0;
  const auto temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  // TMPDIR points at a fresh folder during the download, so any named file left there would show.
  // The old value, or its absence, is restored right after.
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  const VerifiedPackage package = u.download(*release, [&](std::size_t length, auto total) {
    received += length;
    EXPECT_EQ(total, package_.size());
  });
  if (old_tmpdir) {
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(received, package_.size());
  EXPECT_EQ(package.size(), package_.size());
  // The download has no name anywhere: nothing of it is left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(temporary));
  struct stat status {};
  ASSERT_EQ(::fstat(package.fd(), &status), 0);
  // The descriptor is owner-only and has no links, so the verified bytes exist only through
  // package.fd().
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_nlink, 0u);

  u.install(package);
  EXPECT_EQ(read_file(installation_.executable), "new program");
  EXPECT_EQ(read_file(installation_.folder / "share" / "marker"), "0.1.12");
}

TEST_F(UpdaterTest, ATamperedOrBrokenDownloadIsRefusedBeforeAnythingIsUnpacked) {
  // Each call uses a higher version so check keeps offering it, then returns download's error.
  const auto refused = [&](const std::string& version, PackageServing serving,
                           const MinisignKeys& keys) {
    publish(version, package_, keys, serving);
    const Updater u = updater();
    const auto release = u.check();
    EXPECT_TRUE(release);
    return release ? error_of([&] { u.download(*release, nullptr); }) : "";
  };
  PackageServing flipped;
  flipped.flip_byte = package_.size() / 2;
  EXPECT_EQ(refused("0.1.12", flipped, keys_), "the update's signature doesn't match the package");
  // Only the start of these messages is fixed.
  EXPECT_EQ(refused("0.1.13", {}, foreign_keys_).rfind("the update was signed with another key", 0),
            0u);
  PackageServing truncated;
  truncated.truncate_after = package_.size() / 2;
  EXPECT_EQ(refused("0.1.14", truncated, keys_).rfind("the download was cut short: ", 0), 0u);
  PackageServing failing;
  failing.status = 500;
  EXPECT_EQ(refused("0.1.15", failing, keys_).rfind("the update server answered HTTP 500", 0), 0u);

  const auto url = server_.add_package("unsigned.tar.gz", package_);
  server_.set_manifest(quorvane::testing::release_manifest("0.1.16", url, ""));
  const auto release = updater().check();
  ASSERT_TRUE(release);
  EXPECT_EQ(error_of([&] { updater().download(*release, nullptr); }),
            "the release has no signature, so it can't be trusted");
  // None of the refusals touched the installed program.
  EXPECT_EQ(read_file(installation_.executable), "old program");
}

TEST(AppRestart, TheInstalledProgramReplacesTheProcessWithTheSameArguments) {
  TempDir dir;
  const auto program = dir / "marrowind";
  const auto seen = dir / "seen";
  // The script writes its $0 and each argument, each followed by |, so the test can read exactly
  // what exec passed.
  write_file(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"" + seen.string() + "\"\n");
  ::chmod(program.c_str(), 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    restart_as(program, {"marrowind", "--flag", "two words"});
    ::_exit(99);  // only when exec failed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // $0 is the program's path, not the "marrowind" given first, and "two words" stays a single
  // argument.
  EXPECT_EQ(read_file(seen), program.string() + "|--flag|two words|");

  // A failed exec comes back as text in the calling process, carrying the system's error and its
  // number.
  EXPECT_EQ(restart_as(dir / "missing", {"x"}), "couldn't start the new version " +
                                                    (dir / "missing").string() +
                                                    ": No such file or directory (os error 2)");
  const auto own = own_arguments();
  ASSERT_FALSE(own.empty());
  // own_arguments reads this process's own arguments.
  EXPECT_NE(own[0].find("updater_test"), std::string::npos);
}

}  // namespace
}  // namespace marrowind::update
