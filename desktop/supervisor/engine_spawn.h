// Starting one engine child for a mode: where the program is, the files it
// is handed, its arguments, its environment and where its output goes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/account/engine_mode.h"
#include "desktop/base/child_process.h"

namespace marrowind {

// "binaries/quorvane-engine" in the resource folder, else "quorvane-engine"
// at its top: the first whose file status can be read.
std::optional<std::filesystem::path> locate_engine_binary(const std::filesystem::path& resources);

// The sentence when neither place holds the program.
std::string engine_not_found_text();

// The arguments after the program name, in order.
std::vector<std::string> engine_arguments(const std::filesystem::path& data_dir, EngineMode mode,
                                          int supervisor_pid,
                                          const std::optional<std::string>& balance);

// `environ` without the exchange-credential and token variables.
std::vector<std::string> engine_environment(char** environ_entries);

// The variables an engine never inherits from the desktop application.
extern const char* const kWithheldVariables[5];

using SpawnOutcome = std::variant<std::unique_ptr<ChildProcess>, std::string>;

// Locates the program (nothing else happens when it is missing), deletes the
// mode's runtime file, ends the mode's strays, writes the pick-strategy
// marker, and starts the child with its output appended to the mode's log
// (the null device when the log cannot be opened). An error is the sentence
// for the user.
SpawnOutcome spawn_engine(const std::filesystem::path& resources,
                          const std::filesystem::path& data_dir, EngineMode mode);

}  // namespace marrowind
