/*
 * Appends one line to install.log in the server folder, opening the file in append mode on each
 * call so every line lands at its end.
 */
#include "desktop/remote/install_log.h"

#include <string>

#include "desktop/remote/server_files.h"
#include "engine/base/os/write_all.h"

namespace marrowind {

using quorvane::os::UniqueFd;
using quorvane::os::write_all;

void append_install_log(const std::filesystem::path& data_dir, std::string_view line) {
  const UniqueFd log = open_private_file(install_log_path(data_dir), PrivateWrite::append);
  if (!log) return;
  std::string text(line);
  text += '\n';
  write_all(log.get(), text);
}

}  // namespace marrowind
