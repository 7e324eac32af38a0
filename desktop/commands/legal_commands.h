// The bodies of legal_status and record_legal_acceptance (the legal record,
// legal_record.h), in the command table's form.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/commands/command_result.h"
#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// {accepted, accepted_version, accepted_at, current_version}; never rejects.
CommandResult run_legal_status(const DesktopApp& app, const nlohmann::json& args);

// null, or the system's error text when the record can't be written.
CommandResult run_record_legal_acceptance(const DesktopApp& app, const nlohmann::json& args);

}  // namespace marrowind
