#include "tests/support/wal_rows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace quorvane::testing {

void leave_rows_in_wal(const std::string& db_path, const std::string& table, int rows) {
  std::string sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE " + table +
                    " (id INTEGER PRIMARY KEY, note TEXT);";
  for (int i = 0; i < rows; ++i) {
    sql += "INSERT INTO " + table + " (note) VALUES ('row " + std::to_string(i) + "');";
  }
  // Closing without a checkpoint keeps the rows in the log.
  std::vector<std::string> args = {"sqlite3", "-batch", "-cmd", ".dbconfig no_ckpt_on_close on",
                                   db_path,   sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "sqlite3", &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) throw std::runtime_error("cannot run sqlite3 (install the sqlite3 package)");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sqlite3 could not write the rows into " + db_path);
  }
}

}  // namespace quorvane::testing
