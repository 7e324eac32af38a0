// Engines that no slot knows about ("strays": left over from an earlier run,
// or started by hand) for this data directory: finding them in the process
// list and ending them. A process counts only when its own argument vector
// says it is one of ours: the program's file name is "quorvane-engine",
// "--data-dir" names exactly this data directory (trailing slashes aside)
// and, when one mode is asked for, "--state" names exactly that mode's state
// file. A directory that merely begins with ours, or a wrapper whose command
// line mentions both texts, is left alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/account/engine_mode.h"

namespace marrowind {

struct StrayQuery {
  std::filesystem::path data_dir;
  std::optional<EngineMode> mode;  // nothing: both modes
};

// The rule above, applied to one argument vector (argv[0] first).
bool is_our_engine(const std::vector<std::string>& argv, const StrayQuery& query);

// Process ids of the lines of `ps -axww -o pid=,command=` output that
// mention "quorvane-engine", in output order; lines whose first token is not
// an unsigned 32-bit decimal are skipped.
std::vector<pid_t> engine_candidates(std::string_view ps_output);

// The argument vector of a running process from /proc; nothing when it is
// gone or unreadable (a zombie's is empty).
std::optional<std::vector<std::string>> process_arguments(pid_t pid);

// Runs ps and keeps the candidates that are ours; empty when ps cannot run.
std::vector<pid_t> find_stray_engines(const StrayQuery& query);

// TERM to each, 3 seconds, then KILL to each that is still one of ours (a pid
// reused meanwhile by another program is spared). Returns at once when empty.
void kill_stray_engines(const std::vector<pid_t>& pids, const StrayQuery& query);

// Runs the system `kill` program with "-TERM" (or "-9") and the pid and
// waits for it; failures are ignored. Never a process group, never ourselves.
void send_terminate(pid_t pid);
void send_kill(pid_t pid);

}  // namespace marrowind
