/*
 * Builds a throwaway HOME and resource folder for the driver's black-box tests, seeds the data
 * directory with files the desktop side reads, reads back the fake engines' JSON-lines record, and
 * owns hand-started engine processes. The constructor copies the fake engine into
 * resources/binaries, so a driver started with driver_options finds it there. Each events overload
 * and starts re-reads the record file on every call and filters the parsed lines, so each sees
 * whatever the engines have appended so far. ChildUnderTest caches a child's exit status once
 * waitpid reports it, so later calls never wait on a pid that was already reaped.
 */
#include "tests/desktop/support/desktop_sandbox.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/base/os/child_spawn.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;

// Maps a waitpid status to the shell convention: a normal exit gives its code, and death by a
// signal gives 128 plus the signal (SIGKILL, 9, gives 137). Anything else, such as a stopped
// child, gives -1.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// A missing or unreadable file yields an empty string rather than an error; process_alive and
// events rely on this.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool process_alive(pid_t pid) {
  // The stat line reads "pid (comm) state ...". Because comm may itself hold ')' or spaces, the
  // state letter is taken two characters after the last ')'.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // Empty text means there is no readable stat for the pid, which counts as not alive.
  if (stat.empty()) return false;
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A zombie keeps its /proc entry, so this turns true only after the process has been reaped.
bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

ChildUnderTest::ChildUnderTest(const fs::path& program, const std::vector<std::string>& argv) {
  quorvane::os::ChildSpec spec;
  spec.argv = argv;
  spec.program = program.string();
  spec.search_path = false;
  const quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
  if (!child.started()) throw std::runtime_error("cannot start " + program.string());
  pid_ = child.pid;
}

ChildUnderTest::~ChildUnderTest() {
  // status() reaps the child if it has already exited, so only a still-running child is killed;
  // the blocking waitpid then collects it so no zombie outlives the test.
  if (!status()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::optional<int> ChildUnderTest::status() {
  if (!status_) {
    int status = 0;
    // WNOHANG makes this a poll. Once the child is reaped, status_ is set and the guard above
    // stops any further waitpid on a pid the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode(status);
  }
  return status_;
}

bool ChildUnderTest::running() { return !status(); }

std::optional<int> ChildUnderTest::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms until exit or the deadline. On time-out it returns an empty optional and
  // leaves the child running; a zero limit checks once.
  while (!status() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

DesktopSandbox::DesktopSandbox() {
  fs::create_directories(data_dir());
  fs::create_directories(resources() / "binaries");
  // Runs after resources()/binaries exists; with default options copy_file throws if the target
  // file already exists.
  fs::copy_file(fake_engine_binary(), engine_program());
}

fs::path DesktopSandbox::data_dir() const {
  return home() / "Library" / "Application Support" / "Quorvane";
}

// Pretty-printed with an indent of 2; write truncates, so this replaces any earlier plan.
void DesktopSandbox::script(const nlohmann::json& plan) { write("fake_engine.json", plan.dump(2)); }

void DesktopSandbox::accept_legal_terms() {
  write("legal_acceptance.json",
        R"({"accepted": true, "accepted_version": "2026-09-06", "accepted_at": 1767225600})");
}

void DesktopSandbox::save_credentials_marker() {
  fs::create_directories(user_dir());
  std::ofstream(user_dir() / "configured") << "file";
}

void DesktopSandbox::save_server(const std::string& host) {
  fs::create_directories(data_dir() / "server");
  nlohmann::ordered_json record = {
      {"host", host},       {"url", "https://203.0.113.7"}, {"token", "server-token-1234"},
      {"version", "9.0.0"}, {"installed_at", 1767225600},   {"https_ok", true}};
  std::ofstream(data_dir() / "server" / "server.json") << record.dump(2);
}

void DesktopSandbox::write(const fs::path& relative, const std::string& text) {
  // The path is relative to data_dir and the file is truncated. Parent folders below data_dir are
  // not created here; the constructor makes only data_dir itself.
  std::ofstream(data_dir() / relative, std::ios::binary | std::ios::trunc) << text;
}

std::vector<nlohmann::json> DesktopSandbox::events() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_text(data_dir() / "fake_engine_events.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions off, a malformed line parses to a discarded value and is skipped, so a
    // partly written last line from a running engine does not throw.
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object()) out.push_back(std::move(event));
  }
  return out;
}

std::vector<nlohmann::json> DesktopSandbox::events(const std::string& event) const {
  std::vector<nlohmann::json> out;
  for (auto& e : events()) {
    // A record without an "event" key yields null here and never matches.
    if (e["event"] == event) out.push_back(e);
  }
  return out;
}

std::vector<nlohmann::json> DesktopSandbox::events_of(pid_t pid, const std::string& event) const {
  std::vector<nlohmann::json> out;
  for (auto& e : events()) {
    // An empty event selects every record of that pid.
    if (e["pid"] == pid && (event.empty() || e["event"] == event)) out.push_back(e);
  }
  return out;
}

std::vector<nlohmann::json> DesktopSandbox::starts(const std::string& mode) const {
  std::vector<nlohmann::json> out;
  for (auto& e : events("start")) {
    if (e["mode"] == mode) out.push_back(e);
  }
  return out;
}

DriverOptions DesktopSandbox::driver_options(bool startup) const {
  DriverOptions options;
  options.home = home();
  options.resources = resources();
  options.startup = startup;
  return options;
}

std::vector<std::string> DesktopSandbox::stray_args(const std::string& data_dir_text,
                                                    const std::string& state_file) const {
  // The supervisor pid is this test process's own, so the stray is tied to the test rather than to
  // a driver.
  return {"--platform", "kalshi",   "--data-dir",       data_dir_text,
          "--state",    state_file, "--supervisor-pid", std::to_string(getpid())};
}

std::unique_ptr<ChildUnderTest> DesktopSandbox::start_stray(const std::vector<std::string>& args,
                                                            const std::string& argv0) const {
  // argv[0] may differ from the program actually executed, so a test can make a stray show another
  // name in the process list while it still runs the fake engine.
  std::vector<std::string> argv = {argv0.empty() ? engine_program().string() : argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildUnderTest>(engine_program(), argv);
}

}  // namespace marrowind::testing
