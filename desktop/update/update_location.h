// Whether this installation can update itself where it is, tested before
// anything is downloaded: a path that macOS's translocation gives a
// downloaded application it has not moved yet ("/AppTranslocation/"), and a
// real write test (a probe file created for a moment) in the folder that
// holds the bundle, which catches a read-only volume (error 30). Other probe
// failures are left to the install to report.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace marrowind {

// The rejection whenever the application's own location can't be written.
extern const std::string_view kReadOnlyLocationText;

// ".marrowind-update-check-{pid}".
std::string probe_name(pid_t pid);

// True when `executable` (the running program, inside its bundle folder)
// lies on a translocated path, or when creating the probe for `pid` in the
// bundle's parent folder fails with a read-only file system. The probe is
// opened without following a symbolic link and deleted again.
bool update_location_read_only(const std::filesystem::path& executable, pid_t pid);

// An install error as the user is told it: the read-only sentence when the
// text names error 30 ("os error 30"), else the text itself.
std::string install_error_text(const std::string& error);

}  // namespace marrowind
