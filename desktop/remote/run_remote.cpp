#include "desktop/remote/run_remote.h"

#include <optional>

#include "desktop/base/os_error.h"
#include "desktop/remote/child_process.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/remote_text.h"
#include "desktop/remote/ssh_command.h"
#include "desktop/remote/ssh_error_text.h"

namespace marrowind {

namespace {

constexpr std::string_view kErrorPrefix = "ERROR: ";

// The rest of the last line that begins "ERROR: ", without a carriage return at its end.
std::optional<std::string> last_error_line(std::string_view output) {
  std::size_t end = output.size();
  while (true) {
    const std::size_t newline = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = output.substr(begin, end - begin);
    if (line.substr(0, kErrorPrefix.size()) == kErrorPrefix) {
      line.remove_prefix(kErrorPrefix.size());
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return std::string(line);
    }
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

}  // namespace

std::string run_remote(const std::filesystem::path& data_dir, std::string_view typed_address,
                       const std::string& remote_command) {
  ChildRun run;
  run.argv = ssh_command(data_dir, typed_address);
  run.argv.push_back(remote_command);
  const ChildResult result = run_child(run);
  if (!result.started())
    throw RemoteError("couldn't run ssh (" + os_error_text(result.start_error) +
                      "). This computer needs OpenSSH, which macOS and Windows 10+ include.");
  std::string output = lossy_utf8(result.out);
  if (result.succeeded()) return output;
  if (auto line = last_error_line(output)) throw RemoteError(*line);
  throw RemoteError(friendly_ssh_error(lossy_utf8(result.err)));
}

}  // namespace marrowind
