// One running Marrowind per data directory: an exclusive lock on the data
// directory itself, held for the life of the process. It guards where the
// session bus cannot (no bus, or another bus for the same home directory),
// so that a second primary instance never ends the first one's engines.
#pragma once

#include <filesystem>

namespace marrowind {

enum class InstanceLock {
  kHeld,         // this process holds the lock until it ends
  kTaken,        // another process holds it
  kUnavailable,  // the lock could not be tried (no data directory, no locks)
};

// Takes the lock without waiting. The descriptor is closed on exec, so the
// engines never inherit it.
InstanceLock lock_data_dir(const std::filesystem::path& data_dir);

}  // namespace marrowind
