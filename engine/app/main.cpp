// quorvane-engine: the headless trading engine.
#include <optional>

#include "engine/base/log.h"
#include "engine/control/control_starter.h"
#include "engine/files/engine_lock.h"
#include "engine/startup_options.h"
#include "engine/veltrix.h"
#include "engine/venue/credential_source.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  init_logging();
  Veltrix::block_shutdown_signals();
  ParseOutcome parsed = parse_command_line(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  StartupOptions& options = *parsed.options;
  apply_data_directory(options);
  apply_simulation_lock(options);
  // One engine per state file: taken before any of the engine's files is
  // touched, held until the process ends.
  std::optional<EngineLock> lock;
  try {
    lock.emplace(options.config.state_json_path);
  } catch (const std::exception& e) {
    log_main().error("{}", e.what());
    return 1;
  }
  install_credential_store();
  try {
    Veltrix engine(options.config, options.dry_run);
    engine.api() = options.api;
    engine.set_control_starter(start_api_thread);
    if (options.start_paused) engine.decide_start_paused();
    engine.run();
  } catch (const std::exception& e) {
    log_main().error("Engine stopped: {}", e.what());
    return 1;
  }
  return 0;
}
