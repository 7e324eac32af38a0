// The install's one ssh run: the upload archive on the installer's standard input, its
// standard output and error appended to install.log as they arrive (the page shows that
// file while the install runs).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/base/os/child_run.h"

namespace marrowind {

// Runs `remote_command` on the server at the typed address with upload.tgz as its input
// and waits for its end. Throws RemoteError when it can't begin: "couldn't write the
// install log (...)", "couldn't read the upload (...)", the system's error text, or the
// address's sentence. ssh's own failures are in the result (and its messages in the log).
quorvane::os::ChildResult run_installer(const std::filesystem::path& data_dir,
                                        std::string_view typed_address,
                                        const std::string& remote_command);

}  // namespace marrowind
