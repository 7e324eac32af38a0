#include "desktop/remote/install_log.h"

#include <unistd.h>

#include <string>

#include "desktop/remote/server_files.h"

namespace marrowind {

void append_install_log(const std::filesystem::path& data_dir, std::string_view line) {
  const UniqueFd log = open_private_file(install_log_path(data_dir), PrivateWrite::append);
  if (!log) return;
  std::string text(line);
  text += '\n';
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(log.get(), text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace marrowind
