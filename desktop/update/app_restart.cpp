/*
 * Reads this process's own command line and replaces the process with the newly installed
 * executable, run with that command line and the current environment.
 */
#include "desktop/update/app_restart.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "desktop/update/update_error.h"

extern char** environ;

namespace marrowind::update {

std::vector<std::string> own_arguments() {
  // A failed read leaves the text empty and so returns an empty list, which restart_as covers with
  // the executable's path.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\0', begin);
    arguments.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return arguments;
}

std::string restart_as(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // With no arguments, the executable path becomes argv[0] so the new program never starts with an
  // empty vector.
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  // Marked rather than closed: if exec fails, this process goes on with its files.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(executable.c_str(), argv.data(), environ);
  // execve returns only on failure, with errno set, so reaching this line means the restart did
  // not happen.
  return "couldn't start the new version " + executable.string() + ": " + os_error_text(errno);
}

}  // namespace marrowind::update
