// The bots' data files that move between this computer and the server.
#include "desktop/account/account_files.h"

#include <gtest/gtest.h>

namespace marrowind {
namespace {

TEST(BotDataFiles, NineFilesAndTheirDatabaseCompanions) {
  EXPECT_EQ(
      bot_data_files(),
      (std::vector<std::string>{
          "veltrix_paper_signals.db", "veltrix_paper_signals.db-wal",
          "veltrix_paper_signals.db-shm", "veltrix_signals.db", "veltrix_signals.db-wal",
          "veltrix_signals.db-shm", "veltrix_paper_state.json", "veltrix_paper_state.json.journal",
          "veltrix_state.json", "veltrix_state.json.journal", "veltrix_paper_config.json",
          "veltrix_config.json", "paper_balance"}));
}

}  // namespace
}  // namespace marrowind
