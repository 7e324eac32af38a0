/*
 * Turns an install's captured output and its ssh result into an InstallOutcome. The marker lines
 * set the service flags, and the URL and token lines build the server record. The error comes from
 * an ssh start failure, else the last ERROR: line, else friendly_ssh_error applied to the output's
 * last three lines.
 */
#include "desktop/remote/install_output.h"

#include <vector>

#include "desktop/base/os_error.h"
#include "desktop/base/unix_now.h"
#include "desktop/remote/output_value.h"
#include "desktop/remote/remote_text.h"
#include "desktop/remote/ssh_error_text.h"

namespace marrowind {

using quorvane::os::ChildResult;

namespace {

// The last three lines (a final line feed ends the last line, it doesn't start another),
// joined with line feeds.
std::string last_three_lines(std::string_view output) {
  // Dropping one final line feed keeps "a\nb\n" from counting an empty line after b.
  if (output.ends_with('\n')) output.remove_suffix(1);
  std::size_t begin = output.size();
  for (int lines = 0; lines < 3 && begin != std::string_view::npos; ++lines) {
    // Each pass moves begin back to the line feed before the current line. For "a\nb\nc\nd", begin
    // goes 7, 5, 3, 1 and the result is "b\nc\nd". With fewer than three line feeds begin reaches
    // npos and the whole output is kept.
    begin = begin == 0 ? std::string_view::npos : output.rfind('\n', begin - 1);
  }
  return std::string(begin == std::string_view::npos ? output : output.substr(begin + 1));
}

}  // namespace

InstallOutcome parse_install_output(std::string_view output, std::string_view typed_address,
                                    std::string_view version, const ChildResult& ssh) {
  InstallOutcome outcome;
  outcome.services_stopped = output.find(kServicesStoppedMarker) != std::string_view::npos;
  // The stopped marker wins, so when both markers appear only services_stopped is set.
  outcome.services_started =
      !outcome.services_stopped && output.find(kServicesStartedMarker) != std::string_view::npos;

  const auto url = find_output_value(output, kUrlKey);
  const auto token = find_output_value(output, kTokenKey);
  if (url && token && !token->empty()) {
    outcome.server = ServerInfo{trim_white_space(typed_address),
                                *url,
                                *token,
                                std::string(version),
                                unix_now(),
                                find_output_value(output, kHttpsKey) == "1"};
  }

  if (!ssh.started()) {
    outcome.error = "couldn't run ssh (" + os_error_text(ssh.start_error) +
                    "). This computer needs OpenSSH, which macOS and Windows 10+ include.";
  } else if (!(outcome.server && ssh.succeeded())) {
    outcome.error = last_error_line(output);
    if (!outcome.error) outcome.error = friendly_ssh_error(last_three_lines(output));
  }
  return outcome;
}

std::string install_failure_text(const std::optional<std::string>& error) {
  return error.value_or("the install didn't finish");
}

}  // namespace marrowind
