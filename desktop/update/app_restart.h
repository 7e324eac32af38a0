// Starting the installed program again in place of this process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace marrowind::update {

// This process's command line (from /proc/self/cmdline), first argument included.
std::vector<std::string> own_arguments();

// Replaces this process with `executable` (the installed path, not /proc/self/exe, which
// after an install is the replaced file), given `arguments` (first argument included)
// and this environment. Files this process has open are closed for the new program.
// Returns only when that fails, with the reason.
std::string restart_as(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments);

}  // namespace marrowind::update
