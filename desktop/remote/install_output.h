// Reading what an install printed: the installer's marker lines (services stopped or
// started, the engines' web address, their token, whether HTTPS works) and the sentence
// that says why it failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/remote/server_record.h"
#include "engine/base/os/child_run.h"

namespace marrowind {

inline constexpr std::string_view kServicesStoppedMarker = "MARROWIND_SERVICES_STOPPED";
inline constexpr std::string_view kServicesStartedMarker = "MARROWIND_SERVICES_STARTED";
inline constexpr std::string_view kUrlKey = "MARROWIND_URL";
inline constexpr std::string_view kTokenKey = "MARROWIND_TOKEN";
inline constexpr std::string_view kHttpsKey = "MARROWIND_HTTPS";

struct InstallOutcome {
  std::optional<ServerInfo> server;  // the URL and a non-empty token were printed
  std::optional<std::string> error;
  bool services_started = false;  // the started marker, and not the stopped one
  bool services_stopped = false;  // the stopped marker
};

// The outcome of an install whose output is `output` and whose ssh run is `ssh`. The
// record gets the typed address (trimmed), `version` and the time now. The error: ssh
// not run; none when a record was found and ssh exited 0; else the last "ERROR: " line,
// else the sentence for the output's last three lines.
InstallOutcome parse_install_output(std::string_view output, std::string_view typed_address,
                                    std::string_view version, const quorvane::os::ChildResult& ssh);

// The text of an outcome's error for the rejection.
std::string install_failure_text(const std::optional<std::string>& error);

}  // namespace marrowind
