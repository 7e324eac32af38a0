// install.log in the server folder: the progress and output of the last install, which
// the page shows while it runs.
#pragma once

#include <filesystem>
#include <string_view>

namespace marrowind {

// Appends `line` and a line feed (the file is made 0600 when new); failures are ignored.
void append_install_log(const std::filesystem::path& data_dir, std::string_view line);

}  // namespace marrowind
