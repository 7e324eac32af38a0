// The saved-settings file ("veltrix_config.json" / "veltrix_paper_config.json"
// beside the state file): the user's tuned settings, saved after every
// configuration change through the control service and applied at a
// --start-paused start.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/config.h"

namespace quorvane {

// The 50 saved Config fields, in file order.
extern const std::array<std::string_view, 50> kPersistConfigFields;
// The saved fields that are sets (written as sorted arrays of text).
extern const std::array<std::string_view, 3> kPersistSetFields;

// The saved fields of `config` as one object, in file order.
nlohmann::ordered_json persisted_config_json(const Config& config);

// Writes the saved fields, indented by 2, to `path` through "<name>.tmp" and an
// atomic rename. An existing file that cannot be read (json_file.h) or holds
// no object is first moved aside to "<name>.unreadable-<unix seconds>" with a
// warning naming it. Never throws and returns false on failure, the previous
// file staying intact: a value that is not finite logs an error, anything
// else the warning "persisted-config write failed: {e}".
bool save_persisted_config(const Config& config, const std::filesystem::path& path);
// As above, to the saved-settings file beside config.state_json_path.
bool save_persisted_config(const Config& config);

// Outcome of reading a saved-settings file; `log_lines` as logged, in order.
struct PersistedLoad {
  bool found = false;  // the file exists
  int applied = 0;     // settings applied
  std::vector<std::string> log_lines;
};

// Applies the saved settings at `path` onto `config`, key by key. Keys
// outside the 50 fields are ignored; a value its field cannot hold is skipped;
// values are not range-checked. No file: nothing, no log line. A file that
// cannot be read (json_file.h: too big, too deep, not JSON, a non-finite
// number), or is not an object: the warning
// "persisted-config read failed: {e}". Otherwise the warning
// "[START] restored {count} saved settings from {file name}".
PersistedLoad apply_persisted_config(const std::filesystem::path& path, Config& config);

// Applies the saved-settings file beside the current state_json_path under the
// configuration writers' lock and publishes the result. True when at least
// one setting was applied.
bool load_persisted_config(SharedConfig& config);

}  // namespace quorvane
