// Whether this engine is a packaged build: the program as shipped inside the
// desktop application's resource folder, either as "binaries/quorvane-engine"
// or at the top of the resources beside the desktop program. Decided once per
// process from where the running program lies; tests set it explicitly.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvane {

bool is_packaged_build();

// The application's resource folder when this is a packaged build.
std::optional<std::filesystem::path> packaged_resource_dir();

namespace packaged_build_test_hooks {
// Overrides the decision (resource folder: `resources`); nullopt goes back to
// looking at the program's place.
void set_packaged_build(std::optional<bool> packaged, std::filesystem::path resources = {});
}  // namespace packaged_build_test_hooks

}  // namespace quorvane
