/*
 * Thin wrappers that pass the data directory to the legal record and map its outcome: the status
 * as the reply, a write error as a rejection, success as null.
 */
#include "desktop/commands/legal_commands.h"

#include "desktop/legal/legal_record.h"

namespace marrowind {

CommandResult run_legal_status(const DesktopApp& app, const nlohmann::json&) {
  return CommandResult::reply(legal_status(app.state.data_dir));
}

CommandResult run_record_legal_acceptance(const DesktopApp& app, const nlohmann::json&) {
  if (auto error = record_legal_acceptance(app.state.data_dir)) {
    return CommandResult::reject(std::move(*error));
  }
  return CommandResult::reply(nullptr);
}

}  // namespace marrowind
