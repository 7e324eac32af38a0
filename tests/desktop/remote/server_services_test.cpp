// The fixed shell commands sent to the server: the only text they carry is chosen here.
#include "desktop/remote/server_services.h"

#include <gtest/gtest.h>

namespace marrowind {
namespace {

TEST(ServerServices, ModesNameTheirService) {
  EXPECT_EQ(service_for_mode("live")->unit, "marrowind-live");
  EXPECT_EQ(service_for_mode("live")->log_file, "bot.log");
  for (const char* mode : {"paper", "sim", "simulation"}) {
    ASSERT_TRUE(service_for_mode(mode)) << mode;
    EXPECT_EQ(service_for_mode(mode)->unit, "marrowind-paper");
    EXPECT_EQ(service_for_mode(mode)->log_file, "paper-bot.log");
  }
  // Matching is exact and case-sensitive: a change of case, a trailing space, an empty string or
  // an unknown word gives nullopt.
  for (const char* mode : {"Live", "", "paper ", "real", "both"})
    EXPECT_FALSE(service_for_mode(mode)) << mode;
}

TEST(ServerServices, TheCommandsAreExactlyTheseTexts) {
  const struct {
    RemoteService service;
    const char* action;
    const char* command;
  } cases[] = {
      {kLiveService, "log",
       "tail -n 80 /home/marrowind/data/bot.log 2>/dev/null; echo '--- service ---'; journalctl "
       "-u marrowind-live -n 15 --no-pager -o cat 2>/dev/null"},
      {kPaperService, "log",
       "tail -n 80 /home/marrowind/data/paper-bot.log 2>/dev/null; echo '--- service ---'; "
       "journalctl -u marrowind-paper -n 15 --no-pager -o cat 2>/dev/null"},
      {kLiveService, "stop",
       "systemctl disable --now marrowind-live >/dev/null 2>&1 && echo stopped"},
      {kPaperService, "start",
       "systemctl enable --now marrowind-paper >/dev/null 2>&1 && echo started"},
      {kPaperService, "restart", "systemctl restart marrowind-paper && echo restarted"},
  };
  // Log commands show the last 80 lines of the mode's log file, then a separator and the last 15
  // journal lines. The stop and start commands echo their word only when systemctl succeeds,
  // because of &&.
  for (const auto& c : cases)
    EXPECT_EQ(service_action_command(c.service, c.action), c.command) << c.action;
  // Action names are matched exactly too, so a capitalised or empty action gives nullopt instead
  // of a command.
  EXPECT_EQ(service_action_command(kLiveService, "Restart"), std::nullopt);
  EXPECT_EQ(service_action_command(kLiveService, ""), std::nullopt);

  // After disabling both units, it checks each with is-active and exits with 3 if either is still
  // running; stopped is echoed only when neither is active.
  EXPECT_EQ(stop_both_services_command(),
            "systemctl disable --now marrowind-live marrowind-paper >/dev/null 2>&1; systemctl "
            "is-active --quiet marrowind-live && exit 3; systemctl is-active --quiet "
            "marrowind-paper && exit 3; echo stopped");
  // Only the listed data files that exist are gathered into the positional parameters; with none
  // the command exits with 4, and otherwise it streams a gzip tar of them to standard output.
  EXPECT_EQ(pack_data_files_command(),
            "cd /home/marrowind/data && set -- ; for f in veltrix_paper_signals.db "
            "veltrix_paper_signals.db-wal veltrix_paper_signals.db-shm veltrix_signals.db "
            "veltrix_signals.db-wal veltrix_signals.db-shm veltrix_paper_state.json "
            "veltrix_paper_state.json.journal veltrix_state.json veltrix_state.json.journal "
            "veltrix_paper_config.json veltrix_config.json paper_balance; do [ "
            "-e \"$f\" ] && set -- \"$@\" \"$f\"; done; [ $# -gt 0 ] || exit 4; tar -czf - "
            "\"$@\"");
}

}  // namespace
}  // namespace marrowind
