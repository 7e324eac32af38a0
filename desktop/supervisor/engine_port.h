// The port an engine publishes in its mode's runtime file, the waits for it,
// and the sentences the start command answers with when there is none.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/account/engine_mode.h"
#include "desktop/base/child_process.h"

namespace marrowind {

// The "port" member of a runtime file's text: a non-negative integer no
// larger than 65535. Anything else (missing, a string, negative, a fraction,
// a half-written file) is no port yet.
std::optional<std::uint16_t> port_from_runtime_text(std::string_view text);

// One read of the mode's runtime file.
std::optional<std::uint16_t> read_engine_port(const std::filesystem::path& data_dir,
                                              EngineMode mode);

// How a wait for a just-started engine's port ended: the port, how the
// engine ended before it published one, or neither within the time.
struct PortWait {
  std::optional<std::uint16_t> port;
  std::optional<ChildEnd> ended;
};

// Reads the mode's runtime file until a port appears, the child `pid` (the
// engine just started) has ended, or `seconds` whole seconds have passed since
// the call. It reads again as soon as a file is written into the data folder
// or the child ends (and at least every 250 ms).
PortWait wait_for_engine_port(const std::filesystem::path& data_dir, EngineMode mode, pid_t pid,
                              int seconds);

// The seconds a just-started engine gets to publish its port before the start
// command and the simulation reset give up: 45, or the whole seconds in
// MARROWIND_PORT_WAIT when that is set (tests), with a warning in the log.
int start_port_wait_seconds();

// A port, or the rejection sentence of the start command.
using PortOrError = std::variant<std::uint16_t, std::string>;

// "engine is starting…" when there is no port yet.
PortOrError port_or_starting(std::optional<std::uint16_t> port);
// "the {simulation|live} engine didn't start in time" when there is none.
PortOrError port_or_timeout(std::optional<std::uint16_t> port, EngineMode mode);

// "the simulation engine ended before it was ready (exit status 1); its log
// says why: <data dir>/paper-bot.log".
std::string engine_ended_text(const std::filesystem::path& data_dir, EngineMode mode,
                              const ChildEnd& end);

}  // namespace marrowind
