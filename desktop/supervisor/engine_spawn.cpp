/*
 * Builds and starts one engine child for a mode. spawn_engine resolves the program through
 * locate_engine_binary, then deletes the mode's runtime file and ends its strays so a stale port
 * or a second engine on the same state file cannot be taken for the new one. It then writes the
 * pick marker and assembles the argument list from engine_arguments and the environment from
 * engine_environment. EngineOutput owns the parent's copies of the two log descriptors only until
 * spawn_engine returns. A missing program or a failed spawn comes back as a sentence for the user
 * instead of a ChildProcess.
 */
#include "desktop/supervisor/engine_spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "desktop/account/paper_balance.h"
#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "desktop/base/os_error.h"
#include "desktop/supervisor/stray_engines.h"
#include "engine/base/os/child_spawn.h"

// Declared here because the process environment is read directly and handed to engine_environment.
extern char** environ;

namespace marrowind {
namespace {

constexpr const char* kEngineProgram = "quorvane-engine";

// The child's standard output and error: the mode's log opened twice for
// appending, or the null device twice when either open fails.
class EngineOutput {
 public:
  // The log is opened twice so standard output and error get separate descriptors. O_CLOEXEC keeps
  // them out of programs this process execs. If either open fails, both are closed so the child
  // never gets the log on one stream and the null device on the other.
  explicit EngineOutput(const std::filesystem::path& log) {
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    out_ = open(log.c_str(), flags, 0666);
    err_ = open(log.c_str(), flags, 0666);
    if (out_ < 0 || err_ < 0) {
      close_both();
      out_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
      err_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
  }
  // The parent's copies are closed when spawn_engine's scope ends, after spawn_child has returned.
  ~EngineOutput() { close_both(); }
  // Copying is deleted so two objects never close the same descriptor numbers.
  EngineOutput(const EngineOutput&) = delete;
  EngineOutput& operator=(const EngineOutput&) = delete;

  int out() const { return out_; }
  int err() const { return err_; }

 private:
  void close_both() {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    // Reset to -1 so a later call never closes a number that may by then belong to another file.
    out_ = err_ = -1;
  }
  int out_ = -1, err_ = -1;
};

}  // namespace

// Each name is compared with the text before the first '=' of an environment entry, so matching is
// exact and case-sensitive.
const char* const kWithheldVariables[5] = {"KALSHI_API_KEY_ID", "KALSHI_PRIVATE_KEY_PATH",
                                           "KALSHI_PRIVATE_KEY", "QUORVANE_ALLOW_ENV_CREDENTIALS",
                                           "VELTRIX_API_TOKEN"};

// The binaries subfolder is tried first, so when a copy exists in both places the subfolder's copy
// wins.
std::optional<std::filesystem::path> locate_engine_binary(const std::filesystem::path& resources) {
  for (const auto& candidate :
       {resources / "binaries" / kEngineProgram, resources / kEngineProgram}) {
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string engine_not_found_text() {
  return fmt::format(
      "engine binary '{}' not found in the app bundle (looked in Resources/binaries/ and "
      "Resources/)",
      kEngineProgram);
}

// Simulation appends --dry-run, and then --balance only when a paper balance was read. Example:
// simulation with balance "250" ends "--disable-harvest", "--dry-run", "--balance", "250", while
// live ends at "--disable-harvest".
std::vector<std::string> engine_arguments(const std::filesystem::path& data_dir, EngineMode mode,
                                          int supervisor_pid,
                                          const std::optional<std::string>& balance) {
  const EngineFiles& files = engine_files(mode);
  std::vector<std::string> args = {"--platform",
                                   "kalshi",
                                   "--sports-mode",
                                   "--api-port",
                                   "0",
                                   "--data-dir",
                                   data_dir.string(),
                                   "--db",
                                   files.database,
                                   "--state",
                                   files.state_file,
                                   "--start-paused",
                                   "--supervisor-pid",
                                   std::to_string(supervisor_pid),
                                   "--disable-harvest"};
  if (mode == EngineMode::kSimulation) {
    args.push_back("--dry-run");
    if (balance) {
      args.push_back("--balance");
      args.push_back(*balance);
    }
  }
  return args;
}

// A null array is accepted as well as the usual null-terminated one. For an entry without '=',
// find returns npos and substr takes the whole text, so it is compared whole.
std::vector<std::string> engine_environment(char** environ_entries) {
  std::vector<std::string> env;
  for (char** entry = environ_entries; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool withheld = false;
    for (const char* variable : kWithheldVariables) withheld = withheld || name == variable;
    if (!withheld) env.emplace_back(text);
  }
  return env;
}

SpawnOutcome spawn_engine(const std::filesystem::path& resources,
                          const std::filesystem::path& data_dir, EngineMode mode) {
  const auto program = locate_engine_binary(resources);
  if (!program) return engine_not_found_text();
  const EngineFiles& files = engine_files(mode);

  // The old runtime file goes first so a later port wait does not read the previous engine's port
  // as this one's.
  remove_file_quietly(data_dir / files.runtime_file);
  const StrayQuery strays{data_dir, mode};
  // This mode's strays end before the new child starts, so two engines never share one state file.
  // When there are strays, this blocks for about 3 seconds.
  kill_stray_engines(find_stray_engines(strays), strays);
  write_file_bytes(data_dir / files.pick_marker, "1");

  // Only simulation reads a balance; when none is read, --balance is left off.
  const std::optional<std::string> balance =
      mode == EngineMode::kSimulation ? read_paper_balance(data_dir) : std::nullopt;
  EngineOutput output(data_dir / files.log_file);

  quorvane::os::ChildSpec spec;
  spec.argv = {program->string()};
  for (auto& arg : engine_arguments(data_dir, mode, static_cast<int>(getpid()), balance)) {
    spec.argv.push_back(std::move(arg));
  }
  // argv[0] is already the located file path, so the PATH lookup is off.
  spec.search_path = false;
  spec.env = engine_environment(environ);
  spec.in = quorvane::os::ChildStream::inherit();
  spec.out = quorvane::os::ChildStream::file(output.out());
  spec.err = quorvane::os::ChildStream::file(output.err());

  const quorvane::os::SpawnedChild spawned = quorvane::os::spawn_child(spec);
  if (!spawned.started()) {
    return fmt::format("couldn't start the {} engine: {}", files.word,
                       os_error_text(spawned.error));
  }
  log_info("[supervisor] started the {} engine (pid {})", files.word, spawned.pid);
  // Ownership of the child passes to the caller; `output` is destroyed after this return, closing
  // the parent's log descriptors.
  return std::make_unique<ChildProcess>(spawned.pid);
}

}  // namespace marrowind
