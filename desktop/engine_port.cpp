/*
 * Reads the port an engine writes into its mode's runtime file, polls for it while the engine
 * starts, and turns a missing port into the start command's rejection sentences.
 */
#include "desktop/engine_port.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/file_text.h"

namespace marrowind {

std::optional<std::uint16_t> port_from_runtime_text(std::string_view text) {
  // Parsed without exceptions: bad or half-written JSON becomes a discarded value, which is not an
  // object.
  const auto runtime = nlohmann::json::parse(text, nullptr, false);
  if (!runtime.is_object()) return std::nullopt;
  const auto port = runtime.find("port");
  if (port == runtime.end()) return std::nullopt;
  // Only unsigned numbers pass. For example, 8080 gives 8080, while 70000 and 80.5 give nothing.
  if (port->is_number_unsigned()) {
    const auto value = port->get<std::uint64_t>();
    if (value <= 65535) return static_cast<std::uint16_t>(value);
  }
  return std::nullopt;  // signed integers reaching here are negative
}

std::optional<std::uint16_t> read_engine_port(const std::filesystem::path& data_dir,
                                              EngineMode mode) {
  const auto text = read_file_bytes(data_dir / engine_files(mode).runtime_file);
  if (!text) return std::nullopt;
  return port_from_runtime_text(*text);
}

std::optional<std::uint16_t> wait_for_engine_port(const std::filesystem::path& data_dir,
                                                  EngineMode mode, int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    // Elapsed time is cut to whole seconds and checked before each read, so `seconds` of 0 returns
    // without reading at all.
    if (elapsed.count() >= seconds) return std::nullopt;
    if (auto port = read_engine_port(data_dir, mode)) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

PortOrError port_or_starting(std::optional<std::uint16_t> port) {
  if (port) return *port;
  return std::string("engine is starting\u2026");
}

PortOrError port_or_timeout(std::optional<std::uint16_t> port, EngineMode mode) {
  if (port) return *port;
  return fmt::format("the {} engine didn't start in time", engine_files(mode).word);
}

}  // namespace marrowind
