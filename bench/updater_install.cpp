// Installing an update of 50 MB: the updater's check, streamed download,
// signature verification (minisign, prehashed), unpacking and the folder
// swap, from the release server (its own process, on loopback) into a
// temporary installation; 3 installs. Targets: under 1 s each, and the peak
// memory of this process growing by under 16 MB (the package is streamed,
// never held).
//
// Prints each install's time and the peak memory growth; exits 1 when an
// install fails (not when a target is missed).
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/update/updater.h"
#include "engine/base/os/child_spawn.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/release_server_signing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 50u << 20;
constexpr int kInstalls = 3;
constexpr double kTimeTarget = 1.0;
constexpr long kMemoryTargetKb = 16 * 1024;

// A member of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The peak resident size starts again from the current one (Linux's clear_refs).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A package of the installed folder's layout whose engine is 50 MB of bytes
// that don't compress, written in 1 MB pieces.
void write_package(const fs::path& file) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  const auto header = [&](const char* name, la_int64_t size, int mode) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, mode);
    archive_entry_set_size(entry, size);
    archive_write_header(a, entry);
    archive_entry_free(entry);
  };
  const std::string program = "#!/bin/sh\necho 0.1.12\n";
  header("marrowind-driver", static_cast<la_int64_t>(program.size()), 0755);
  archive_write_data(a, program.data(), program.size());
  header("binaries/quorvane-engine", kPayload, 0755);
  std::string piece(1u << 20, '\0');
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t written = 0; written < kPayload; written += piece.size()) {
    for (std::size_t i = 0; i < piece.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(&piece[i], &state, 8);
    }
    archive_write_data(a, piece.data(), piece.size());
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The release-server program beside this build's tests, serving on a free port.
struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

bool start_server(ServerProcess& server) {
  const fs::path program =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests/release-server";
  quorvane::os::ChildSpec spec;
  spec.argv = {program.string()};
  spec.search_path = false;
  spec.in = spec.err = quorvane::os::ChildStream::inherit();
  spec.out = quorvane::os::ChildStream::pipe();
  quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
  if (!child.started()) return false;
  server.pid = child.pid;
  FILE* output = fdopen(child.out.release(), "r");
  char line[128] = {};
  const bool got = fgets(line, sizeof line, output) != nullptr;
  fclose(output);
  return got && std::sscanf(line, "listening on 127.0.0.1:%d", &server.port) == 1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-update-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const fs::path package = root / "marrowind-0.1.12.tar.gz";
  write_package(package);
  const auto keys = quorvane::testing::make_minisign_keys(root / "keys");
  const std::string signature = quorvane::testing::minisign_sign(keys, package, "0.1.12");

  ServerProcess server;
  if (!start_server(server)) {
    std::fprintf(stderr, "updater_install: the release server didn't start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  nlohmann::json scenario;
  scenario["manifest"] = nlohmann::json::parse(quorvane::testing::release_manifest(
      "0.1.12", base + "/releases/download/p.tar.gz", signature));
  scenario["packages"]["p.tar.gz"]["file"] = package.string();
  httplib::Client control("127.0.0.1", server.port);
  const auto put = control.Put("/_fake/scenario", scenario.dump(), "application/json");
  if (!put || put->status != 200) {
    std::fprintf(stderr, "updater_install: the release server refused the scenario: %s\n",
                 put ? put->body.c_str() : "no reply");
    return 1;
  }

  const marrowind::update::Installation installation{root / "apps/marrowind",
                                                     root / "apps/marrowind/marrowind-driver"};
  fs::create_directories(installation.folder / "binaries");
  std::ofstream(installation.executable) << "#!/bin/sh\necho 0.1.11\n";
  fs::permissions(installation.executable, fs::perms::owner_all);
  const marrowind::update::UpdateSettings settings{
      "0.1.11", base + "/releases/latest/download/latest.json", keys.pubkey_setting()};

  int failures = 0;
  std::vector<double> seconds;
  // A first check warms up the transfer library, whose start-up isn't the package's.
  marrowind::update::Updater::build(settings, installation).check();
  reset_peak_rss();
  const long baseline_kb = status_kb("VmRSS");
  for (int i = 0; i < kInstalls; ++i) {
    const auto start = Clock::now();
    try {
      const auto updater = marrowind::update::Updater::build(settings, installation);
      const auto release = updater.check();
      if (!release) throw std::runtime_error("no release");
      const auto downloaded = updater.download(*release, [](std::size_t, auto) {});
      updater.install(downloaded);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "install %d failed: %s\n", i, e.what());
      ++failures;
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const long growth_kb = status_kb("VmHWM") - baseline_kb;
  const auto size_mb = static_cast<double>(fs::file_size(package)) / (1 << 20);
  std::error_code ignored;
  fs::remove_all(root, ignored);

  double worst = 0;
  for (double s : seconds) worst = std::max(worst, s);
  std::printf("updater_install: %d installs of a %.1f MB package:", kInstalls, size_mb);
  for (double s : seconds) std::printf(" %.3f s", s);
  std::printf(" (target under %.1f s: %s)\n", kTimeTarget, worst < kTimeTarget ? "met" : "missed");
  std::printf("updater_install: peak memory growth %.1f MB (target under %ld MB: %s)\n",
              growth_kb / 1024.0, kMemoryTargetKb / 1024,
              growth_kb < kMemoryTargetKb ? "met" : "missed");
  return failures == 0 ? 0 : 1;
}
