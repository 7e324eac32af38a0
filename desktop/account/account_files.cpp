/*
 * Lists the bot data file names, each ".db" name followed by its "-wal" and "-shm" companions, and
 * forms the stamped name a local file is moved aside to.
 */
#include "desktop/account/account_files.h"

namespace marrowind {

std::vector<std::string> with_db_companions(std::initializer_list<std::string_view> names) {
  std::vector<std::string> files;
  for (const std::string_view name : names) {
    files.emplace_back(name);
    if (name.ends_with(".db")) {
      files.push_back(std::string(name) + "-wal");
      files.push_back(std::string(name) + "-shm");
    }
  }
  return files;
}

const std::vector<std::string>& bot_data_files() {
  // Built once on the first call and then shared; the nine names become thirteen because each of
  // the two ".db" names adds two.
  static const std::vector<std::string> files = with_db_companions({
      "veltrix_paper_signals.db",
      "veltrix_signals.db",
      "veltrix_paper_state.json",
      "veltrix_paper_state.json.journal",
      "veltrix_state.json",
      "veltrix_state.json.journal",
      "veltrix_paper_config.json",
      "veltrix_config.json",
      "paper_balance",
  });
  return files;
}

std::string backup_name(std::string_view name, std::uint64_t stamp) {
  // For example, "paper_balance" with stamp 42 gives "paper_balance.bak-42".
  return std::string(name) + ".bak-" + std::to_string(stamp);
}

}  // namespace marrowind
