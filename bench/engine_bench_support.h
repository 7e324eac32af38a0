// Helpers shared by the benchmarks that run the built engine as a child
// process: a private copy of the binary (so a rebuild of the tree during a
// run cannot pull it away), spawning it with the outside services pointed at
// a dead port, and (from market_text.h) the text helpers that build
// realistic market rows.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/market_text.h"
#include "engine/base/os/child_spawn.h"

extern char** environ;

namespace quorvane::bench {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The arguments of a paused paper engine on Kalshi in `dir` (its own data
// folder, any free control port), reading the exchange at `kalshi_host`;
// `extra` follows them.
inline std::vector<std::string> paper_engine_args(const fs::path& dir,
                                                  const std::string& kalshi_host,
                                                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--platform",
                                   "kalshi",
                                   "--sports-mode",
                                   "--api-port",
                                   "0",
                                   "--data-dir",
                                   dir.string(),
                                   "--db",
                                   "veltrix_paper_signals.db",
                                   "--state",
                                   "veltrix_paper_state.json",
                                   "--start-paused",
                                   "--disable-harvest",
                                   "--dry-run",
                                   "--kalshi-host",
                                   kalshi_host};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Starts `binary` with `args`; standard error goes to `log` (or /dev/null when
// empty), HOME is `home`, and every outside service but the exchange points at
// a closed local port.
inline pid_t spawn_engine(const fs::path& binary, const std::vector<std::string>& args,
                          const fs::path& home, const fs::path& log = {}) {
  std::vector<std::string> env_text{"HOME=" + home.string()};
  for (const char* name : {"QUORVANE_ESPN_HOST", "QUORVANE_SOFASCORE_API_HOST",
                           "QUORVANE_SOFASCORE_WEB_HOST", "QUORVANE_PUSHOVER_URL"}) {
    env_text.push_back(std::string(name) + "=http://127.0.0.1:9");
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const auto& set : env_text) overridden = overridden || set.rfind(name, 0) == 0;
    if (!overridden) env_text.push_back(entry);
  }
  const std::string err_path = log.empty() ? std::string("/dev/null") : log.string();
  const quorvane::os::UniqueFd err(
      ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!err) throw std::runtime_error("cannot write " + err_path);
  quorvane::os::ChildSpec spec;
  spec.argv = {binary.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.search_path = false;
  spec.env = std::move(env_text);
  spec.err = quorvane::os::ChildStream::file(err.get());
  const quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
  if (!child.started()) throw std::runtime_error("cannot start " + binary.string());
  return child.pid;
}

// Waits for the child; SIGKILL after `limit`. The exit status, or 128 + signal.
inline int reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Copies the built engine (QUORVANE_ENGINE_BIN, or the program named by the
// environment variable ENGINE, e.g. another build to compare with) into `dir`
// and checks that the copy runs; waits up to a minute while the tree is being
// rebuilt.
inline std::optional<fs::path> private_engine_copy(const fs::path& dir) {
  const char* chosen = std::getenv("ENGINE");
  const fs::path source = chosen && *chosen ? chosen : QUORVANE_ENGINE_BIN;
  const fs::path copy = dir / "quorvane-engine";
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::error_code ec;
    if (fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec)) {
      fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add, ec);
      if (reap(spawn_engine(copy, {"--help"}, dir)) == 0) return copy;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::fprintf(stderr, "no runnable engine at %s\n", source.c_str());
  return std::nullopt;
}

// A benchmark's own folder, "/tmp/bench-{name}-XXXXXX", with HOME inside,
// saved settings that make a --start-paused start an unattended restart that
// trades, and a private copy of the engine; nothing (the folder removed) when
// it cannot be made.
struct TradingPaperFolder {
  fs::path dir;
  fs::path log;     // paper-bot.log: where the engine's standard error goes
  fs::path engine;  // the private copy
};

inline std::optional<TradingPaperFolder> trading_paper_folder(const std::string& name) {
  std::string pattern = "/tmp/bench-" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  const fs::path dir = pattern;
  fs::create_directories(dir / "home");
  std::ofstream(dir / "veltrix_paper_config.json") << R"({"strategy": "simple_favorites"})";
  const auto engine = private_engine_copy(dir);
  if (!engine) {
    fs::remove_all(dir);
    return std::nullopt;
  }
  return TradingPaperFolder{dir, dir / "paper-bot.log", *engine};
}

}  // namespace quorvane::bench
