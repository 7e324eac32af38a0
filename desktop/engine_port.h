// The port an engine publishes in its mode's runtime file, and the sentences
// the start command answers with when there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/engine_mode.h"

namespace marrowind {

// The "port" member of a runtime file's text: a non-negative integer no
// larger than 65535. Anything else (missing, a string, negative, a fraction,
// a half-written file) is no port yet.
std::optional<std::uint16_t> port_from_runtime_text(std::string_view text);

// One read of the mode's runtime file.
std::optional<std::uint16_t> read_engine_port(const std::filesystem::path& data_dir,
                                              EngineMode mode);

// Reads every 250 ms until a port appears or `seconds` whole seconds have
// passed since the call.
std::optional<std::uint16_t> wait_for_engine_port(const std::filesystem::path& data_dir,
                                                  EngineMode mode, int seconds);

// A port, or the rejection sentence of the start command.
using PortOrError = std::variant<std::uint16_t, std::string>;

// "engine is starting…" when there is no port yet.
PortOrError port_or_starting(std::optional<std::uint16_t> port);
// "the {simulation|live} engine didn't start in time" when there is none.
PortOrError port_or_timeout(std::optional<std::uint16_t> port, EngineMode mode);

}  // namespace marrowind
