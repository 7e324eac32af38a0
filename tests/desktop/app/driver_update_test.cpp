// check_update and install_update through the app installed with
// `cmake --install` (its marrowind-driver), the real engine and the fake
// exchange, against the release server with keys made at test time: a good
// release installs with progress and restarts the app, whose engines come
// back; a download that fails or doesn't verify stops no engine and changes
// no byte; a package that can't be unpacked safely writes nothing outside
// and brings the engines back; the read-only guards ask the server nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/desktop/support/driver_test_fixture.h"
#include "tests/desktop/support/folder_snapshot.h"
#include "tests/desktop/support/installed_app.h"
#include "tests/desktop/support/private_mounts.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/release_server_signing.h"
#include "tests/support/offline_env.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::MinisignKeys;
using quorvane::testing::PackageServing;
using quorvane::testing::ReleaseServer;

// This is the exact refusal install_update gives for a bundle it can't write to. Both the
// translocated-path test and the read-only-mount test compare against it character for character.
const std::string kReadOnly =
    "Marrowind is running straight from its installer (the disk image you downloaded), which "
    "macOS keeps read-only, so it can't update itself there. Quit Marrowind, drag it into your "
    "Applications folder, open it from Applications and press Update again — your bots and "
    "settings are not affected";

// Bytes that don't compress, so a package is about as long as its content.
std::string noise(std::size_t length) {
  // An xorshift generator from a fixed seed, so every run gets the same bytes, but they have no
  // repeats for gzip to shrink.
  std::string bytes(length, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    // The comma operator runs the three xor-shifts in order, and each byte takes the low 8 bits of
    // the updated state.
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// How the release server sends a package, one setting changed.
PackageServing serving(void (*change)(PackageServing&)) {
  // Starts from the default serving settings and applies one change. A captureless lambda converts
  // to the function pointer `change` expects.
  PackageServing result;
  change(result);
  return result;
}

// Fixture around an installed copy of the app, a release server and the fake exchange. The driver
// trusts keys_ through QUORVANE_UPDATE_PUBKEY, while foreign_keys_ signs releases the driver must
// reject.
class DriverUpdate : public DriverTest {
 protected:
  // Runs before each test body. The `outside` folder it creates must stay empty in the tests that
  // try to write past the bundle.
  void SetUp() override {
    keys_ = quorvane::testing::make_minisign_keys(sandbox_.root() / "keys");
    foreign_keys_ = quorvane::testing::make_minisign_keys(sandbox_.root() / "foreign");
    fs::create_directories(outside());
  }

  // Installs the app under `prefix` (below the sandbox).
  void install(const fs::path& prefix = "apps") {
    // Every test calls this first, because start_installed, package_file and beside_the_bundle
    // dereference app_.
    app_ = std::make_unique<InstalledApp>(sandbox_.root() / prefix);
  }
  fs::path outside() const { return sandbox_.root() / "outside"; }

  // Launches the installed driver instead of the build tree's, with the exchange host, update
  // endpoint and public key pointed at the test servers. drivers_ holds the process in a
  // unique_ptr, so the returned reference stays valid while the fixture lives.
  DriverProcess& start_installed(bool startup = true) {
    DriverOptions options = sandbox_.driver_options(startup);
    options.program = app_->driver();
    options.resources.clear();  // the installed folder, with its engine
    options.env = quorvane::testing::offline_env(sandbox_.home());
    options.env["QUORVANE_KALSHI_HOST"] = exchange_.base_url();
    options.env["QUORVANE_UPDATE_ENDPOINT"] = releases_.manifest_url();
    options.env["QUORVANE_UPDATE_PUBKEY"] = keys_.pubkey_setting();
    drivers_.push_back(std::make_unique<DriverProcess>(options));
    return *drivers_.back();
  }

  // Serves `package` as release `version`, signed with `keys`.
  void publish(const std::string& version, const fs::path& package, const MinisignKeys& keys,
               PackageServing serving = {}) {
    // Signs the package file with `keys`. Passing foreign_keys_ produces a release whose signature
    // comes from a key the driver doesn't trust.
    const std::string signature =
        quorvane::testing::minisign_sign(keys, package, "marrowind " + version);
    // The server sends the package's bytes as read_text read them, mangled or paced according to
    // `serving`.
    const std::string url =
        releases_.add_package("marrowind-" + version + ".tar.gz", read_text(package), serving);
    // Replaces the whole manifest, so the last publish wins and one version can be republished for
    // each failure case.
    releases_.set_manifest(quorvane::testing::release_manifest(
        version, url, signature, "Faster scans.", "2026-03-14T09:30:00Z"));
  }
  // Packs extras either together with the installed folder or with empty-folder alone. With
  // with_app false the caller must create empty-folder first, and the package carries no working
  // app.
  fs::path package_file(const std::string& name, const std::vector<PackageExtra>& extras,
                        bool with_app = true) {
    const fs::path file = sandbox_.root() / name;
    if (with_app) {
      write_package(app_->folder(), extras, file);
    } else {
      write_package(sandbox_.root() / "empty-folder", extras, file);
    }
    return file;
  }

  // The pid in a mode's runtime file (0 when there is none).
  pid_t engine_pid(const std::string& runtime_file) const {
    // With exceptions off, text that isn't JSON parses to a non-object value, so a half-written
    // runtime file yields 0 instead of throwing.
    const auto runtime = json::parse(read_text(sandbox_.data_dir() / runtime_file), nullptr, false);
    return runtime.is_object() ? runtime.value("pid", 0) : 0;
  }
  pid_t sim_pid() const { return engine_pid("runtime_paper.json"); }
  pid_t live_pid() const { return engine_pid("runtime.json"); }
  // Requires both a recorded pid and a live process, so a stale runtime file left by an ended
  // engine counts as not serving.
  bool sim_serving() const { return sim_pid() != 0 && process_alive(sim_pid()); }

  std::vector<json> progress_events(const DriverProcess& driver) const {
    std::vector<json> events;
    for (const auto& line : driver.stdout_lines()) {
      const auto message = json::parse(line, nullptr, false);
      if (message.is_object() && message.value("event", "") == "update://progress")
        events.push_back(message["payload"]);
    }
    return events;
  }

  // What lies beside the installed folder: only the folder itself.
  std::vector<std::string> beside_the_bundle() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_->prefix()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::unique_ptr<InstalledApp> app_;
  MinisignKeys keys_, foreign_keys_;
  ReleaseServer releases_;
  quorvane::testing::FakeExchange exchange_;
};

// check_update reports a release only when its version is newer than the installed 0.1.11, and it
// surfaces server failures as errors.
TEST_F(DriverUpdate, CheckReportsANewerReleaseOnlyAndItsFailures) {
  install();
  fs::create_directories(sandbox_.root() / "empty-folder");
  DriverProcess& driver = start_installed(false);

  releases_.set_manifest(quorvane::testing::release_manifest(
      "0.1.11", releases_.base_url() + "/releases/download/same.tar.gz", "sig"));
  DriverReply same = driver.call("check_update");
  ASSERT_TRUE(same.ok) << same.err;
  // A null value means there is no update, and install_update then refuses.
  EXPECT_TRUE(same.value.is_null());
  EXPECT_EQ(driver.call("install_update").err, "there is no update to install");

  // This package is only checked here, never installed, so it doesn't need the app.
  publish("0.1.12", package_file("p.tar.gz", {{"marker", "x"}}, false), keys_);
  const long id = driver.next_id();
  // Sent raw instead of through call() so the exact reply line, key order included, can be looked
  // up in stdout afterwards.
  driver.send_line(json{{"id", id}, {"cmd", "check_update"}}.dump());
  ASSERT_TRUE(driver.wait_reply(id).ok);
  const std::string reply_line = "{\"id\":" + std::to_string(id) +
                                 R"(,"ok":{"version":"0.1.12","current_version":"0.1.11",)"
                                 R"("notes":"Faster scans.","date":"2026-03-14T09:30:00Z"}})";
  const auto lines = driver.stdout_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), reply_line), lines.end()) << reply_line;

  releases_.set_manifest(quorvane::testing::release_manifest(
      "0.1.10", releases_.base_url() + "/releases/download/old.tar.gz", "sig"));
  EXPECT_TRUE(driver.call("check_update").value.is_null()) << "an older release is no update";
  // The manifest is answered with HTTP 500. rfind(prefix, 0) == 0 tests that the error starts with
  // the prefix, so any detail after it is allowed.
  releases_.set_manifest("{}", 500);
  EXPECT_EQ(driver.call("check_update").err.rfind("the update server answered HTTP 500", 0), 0u)
      << driver.call("check_update").err;
}

// A good release is installed with progress events, restarts the app, and the restarted app
// launches fresh engines.
TEST_F(DriverUpdate, AGoodReleaseInstallsWithProgressRestartsTheAppAndItsEnginesComeBack) {
  install();
  DriverProcess& driver = start_installed();
  ASSERT_TRUE(eventually([&] { return sim_serving(); }, 60s)) << driver.err_text();
  const pid_t old_engine = sim_pid();

  // The package is sent in 4 << 20 = 4 MiB chunks with 2 ms pauses, so the download reports
  // progress several times.
  publish("0.1.12", package_file("release.tar.gz", {{"share/marker", "0.1.12"}}), keys_,
          serving([](PackageServing& s) { s.chunk_size = 4 << 20, s.pause_ms = 2; }));
  const long id = driver.next_id();
  // Sent without waiting for a reply: a successful install restarts the driver instead of
  // answering this id.
  driver.send_line(json{{"id", id}, {"cmd", "install_update"}}.dump());

  // The driver's pid is expected to stay the same. While its old binary is replaced, the exe link
  // reads the path with " (deleted)" appended, so equality with app_->driver() plus the new marker
  // shows the same pid now runs the installed files.
  const fs::path exe_link = "/proc/" + std::to_string(driver.pid()) + "/exe";
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        const auto exe = fs::read_symlink(exe_link, ec);
        return !ec && exe == app_->driver() && fs::exists(app_->folder() / "share/marker");
      },
      120s))
      << driver.err_text();
  EXPECT_EQ(read_text(app_->folder() / "share/marker"), "0.1.12");
  // Nothing is left beside the updated folder.
  EXPECT_EQ(beside_the_bundle(), std::vector<std::string>{"marrowind"});

  // The restarted driver has launched the engines anew.
  ASSERT_TRUE(eventually([&] { return sim_serving() && sim_pid() != old_engine; }, 90s))
      << driver.err_text();
  // The engine from before the update must end, not linger next to the new one.
  EXPECT_TRUE(eventually([&] { return !process_alive(old_engine); }));
  const DriverReply endpoints = driver.call("get_endpoints");
  EXPECT_EQ(endpoints.value["sim"]["running"], true);

  const std::vector<json> events = progress_events(driver);
  // Every event must be a non-negative integer percentage, and each must be no smaller than the
  // one before.
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_TRUE(events[i].is_number_unsigned()) << events[i];
    if (i > 0) {
      EXPECT_GE(events[i].get<int>(), events[i - 1].get<int>());
    }
  }
  // The final event is 100.
  EXPECT_EQ(events[events.size() - 1], 100);
  EXPECT_EQ(events[events.size() - 2], 100);  // the last chunk, then the download's end
  // No stdout line carries this request's id, because install_update never answers when it
  // succeeds.
  for (const auto& line : driver.stdout_lines()) {
    EXPECT_EQ(line.find("\"id\":" + std::to_string(id) + ","), std::string::npos)
        << "install_update answered: " << line;
  }
}

TEST_F(DriverUpdate, ADownloadThatFailsOrDoesntVerifyStopsNoEngineAndChangesNoByte) {
  install();
  fs::create_directories(sandbox_.root() / "empty-folder");
  DriverProcess& driver = start_installed();
  ASSERT_TRUE(eventually([&] { return sim_serving(); }, 60s)) << driver.err_text();
  const pid_t engine = sim_pid();
  // Taken before the loop, so every failure case is compared with the untouched install.
  const auto installed = snapshot_of(app_->folder());
  // 64 KiB of noise keeps the package large enough that truncate_after = 20000 cuts it mid-body
  // and flip_byte = 100 lands inside its data.
  const fs::path package =
      package_file("release.tar.gz", {{"marker", "0.1.12"}, {"payload", noise(64 * 1024)}}, false);

  // One failed download: a label, the keys that sign the package, how the server sends it, and the
  // text the error must start with.
  struct Case {
    const char* what;
    const MinisignKeys* keys;
    PackageServing serving;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a flipped byte", &keys_, serving([](PackageServing& s) { s.flip_byte = 100; }),
       "the update's signature doesn't match"},
      {"another key", &foreign_keys_, {}, "the update was signed with another key"},
      {"a cut body", &keys_, serving([](PackageServing& s) { s.truncate_after = 20000; }),
       "the download was cut short"},
      {"a server error", &keys_, serving([](PackageServing& s) { s.status = 500; }),
       "the update server answered HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The request log is cleared so that each case counts only its own requests.
    releases_.clear_requests();
    publish("0.1.12", package, *c.keys, c.serving);
    const DriverReply reply = driver.call("install_update");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.err.rfind(c.error_start, 0), 0u) << reply.err;
    // Exactly two requests per attempt, with no retry of the package.
    EXPECT_EQ(releases_.requests().size(), 2u) << "the manifest, then the package";
    // The engine keeps its pid and stays alive, because each of these failures stops the install
    // while the engines are still running.
    EXPECT_EQ(sim_pid(), engine);
    EXPECT_TRUE(process_alive(engine));
    EXPECT_EQ(snapshot_of(app_->folder()), installed);
    EXPECT_EQ(beside_the_bundle(), std::vector<std::string>{"marrowind"});
  }
  EXPECT_EQ(driver.call("get_endpoints").value["sim"]["running"], true);
}

TEST_F(DriverUpdate, APackageThatCantBeUnpackedSafelyWritesNothingOutsideAndBringsTheEnginesBack) {
  install();
  fs::create_directories(sandbox_.root() / "empty-folder");
  // Accepting the terms and saving a credentials marker lets the live engine start too, so both
  // modes are running before each install.
  sandbox_.accept_legal_terms();
  sandbox_.save_credentials_marker();
  DriverProcess& driver = start_installed();
  ASSERT_TRUE(eventually([&] { return sim_serving() && live_pid() != 0; }, 60s))
      << driver.err_text();
  const auto installed = snapshot_of(app_->folder());

  const fs::path corrupt = sandbox_.root() / "corrupt.tar.gz";
  // A short header followed by 5000 'z' bytes, which the unpacker must refuse.
  quorvane::testing::write_file(corrupt, std::string("\x1f\x8b\x08\x00") + std::string(5000, 'z'));
  struct Case {
    const char* what;
    fs::path package;
    PackageServing serving;
  };
  // Three unsafe packages. The first is sent without Content-Length in 300-byte chunks, so its
  // size is unknown; the second has an entry that climbs above the folder; the third has a link to
  // `outside` followed by a file written through that link.
  const std::vector<Case> cases = {
      {"not an archive", corrupt,
       serving([](PackageServing& s) { s.content_length = false, s.chunk_size = 300; })},
      {"an entry above the folder", package_file("up.tar.gz", {{"../escaped", "x"}}), {}},
      {"a link leading outside",
       package_file("link.tar.gz",
                    {{"out", outside().string(), PackageExtra::kSymlink}, {"out/planted", "x"}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken per case, since every case restarts both engines under new pids.
    const pid_t sim_before = sim_pid(), live_before = live_pid();
    // Progress events accumulate across cases, so only the ones after this count belong to this
    // case.
    const std::size_t events_before = progress_events(driver).size();
    publish("0.1.12", c.package, keys_, c.serving);
    const DriverReply reply = driver.call("install_update");
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.err.empty());

    EXPECT_EQ(snapshot_of(app_->folder()), installed);
    EXPECT_EQ(beside_the_bundle(), std::vector<std::string>{"marrowind"});
    // Neither the climbing entry nor the file through the link may land outside the bundle.
    EXPECT_TRUE(fs::is_empty(outside()));

    // Stopped for the install, then started again: both were running.
    EXPECT_TRUE(eventually(
        [&] {
          return sim_serving() && sim_pid() != sim_before && live_pid() != 0 &&
                 live_pid() != live_before && process_alive(live_pid());
        },
        60s))
        << driver.err_text();
    // The old sim engine must be gone, not merely joined by a new one.
    EXPECT_FALSE(process_alive(sim_before));

    const std::vector<json> events = progress_events(driver);
    // This case added events, and the last one is 100.
    ASSERT_GT(events.size(), events_before);
    EXPECT_EQ(events.back(), 100);
    // With no announced size, every new event except the last must be null. The bound i + 1 < size
    // leaves out the final 100.
    if (!c.serving.content_length) {
      for (std::size_t i = events_before; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i].is_null()) << "no size was announced: " << events[i];
      }
    }
  }
}

// An install prefix whose path contains AppTranslocation is refused before the manifest is
// requested, and the running engine is left as it was.
TEST_F(DriverUpdate, ATranslocatedAppIsRefusedBeforeAnyRequest) {
  install("AppTranslocation/5F2C/d");
  DriverProcess& driver = start_installed();
  ASSERT_TRUE(eventually([&] { return sim_serving(); }, 60s)) << driver.err_text();
  const pid_t engine = sim_pid();
  EXPECT_EQ(driver.call("install_update").err, kReadOnly);
  EXPECT_TRUE(releases_.requests().empty());
  EXPECT_EQ(sim_pid(), engine);
  EXPECT_TRUE(process_alive(engine));
}

TEST_F(DriverUpdate, ABundleOnAReadOnlyVolumeIsRefusedBeforeAnyRequest) {
  // Skipped, with the reason shown, where private mounts can't be made.
  if (const std::string why = PrivateMounts::unavailable_reason(); !why.empty())
    GTEST_SKIP() << why;
  install();
  PrivateMounts mounts;
  mounts.make_read_only(app_->prefix());
  // No engines are started, so the test checks only the refusal and the empty request log.
  DriverProcess& driver = start_installed(false);
  EXPECT_EQ(driver.call("install_update").err, kReadOnly);
  EXPECT_TRUE(releases_.requests().empty());
  drivers_.clear();  // ends the driver, which runs from the mount
}

// install_update's writability probe, named from the driver's pid, leaves no file beside the
// bundle and doesn't write through a link planted at its name.
TEST_F(DriverUpdate, TheProbeLeavesNothingAndNeverFollowsALink) {
  install();
  DriverProcess& driver = start_installed(false);
  // The probe's path beside the bundle, predicted from the driver's pid.
  const fs::path probe =
      app_->prefix() / (".marrowind-update-check-" + std::to_string(driver.pid()));
  releases_.set_manifest(quorvane::testing::release_manifest(
      "0.1.11", releases_.base_url() + "/releases/download/same.tar.gz", "sig"));

  EXPECT_EQ(driver.call("install_update").err, "there is no update to install");
  EXPECT_EQ(beside_the_bundle(), std::vector<std::string>{"marrowind"});

  // A link is planted at the probe's path, pointing into `outside`. The probe must neither write
  // through it nor remove it.
  fs::create_symlink(outside() / "planted", probe);
  EXPECT_EQ(driver.call("install_update").err, "there is no update to install");
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_TRUE(fs::is_symlink(probe));
}

}  // namespace
}  // namespace marrowind::testing
