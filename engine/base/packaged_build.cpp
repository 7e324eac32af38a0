/*
 * Finds the resource folder from the running program's path, read through /proc/self/exe, and
 * keeps the answer, found or not, in one mutex-guarded record filled by the first query; the test
 * hook overwrites or resets that record under the same lock.
 */
#include "engine/base/packaged_build.h"

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// Names of the desktop application's programs at the top of its resources.
constexpr const char* kDesktopPrograms[] = {"marrowind", "marrowind-driver"};

std::optional<fs::path> resources_around(const fs::path& program) {
  const fs::path folder = program.parent_path();
  // A program in a folder named binaries has its resources one level up; any other folder counts
  // only with a desktop program beside it.
  if (folder.filename() == "binaries") return folder.parent_path();
  std::error_code ec;
  for (const char* name : kDesktopPrograms) {
    if (fs::is_regular_file(folder / name, ec)) return folder;
  }
  return std::nullopt;
}

std::optional<fs::path> detect() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return resources_around(program);
}

struct Decision {
  std::mutex lock;
  bool decided = false;
  std::optional<fs::path> resources;
};

Decision& decision() {
  static Decision d;
  return d;
}

std::optional<fs::path> current() {
  Decision& d = decision();
  std::lock_guard guard(d.lock);
  if (!d.decided) {
    d.resources = detect();
    d.decided = true;
  }
  return d.resources;
}

}  // namespace

bool is_packaged_build() { return current().has_value(); }

std::optional<fs::path> packaged_resource_dir() { return current(); }

namespace packaged_build_test_hooks {

void set_packaged_build(std::optional<bool> packaged, fs::path resources) {
  Decision& d = decision();
  std::lock_guard guard(d.lock);
  // Without a value the record becomes undecided, so the next query looks at the program's place
  // again; false leaves no resource folder.
  d.decided = packaged.has_value();
  d.resources.reset();
  if (packaged && *packaged) d.resources = std::move(resources);
}

}  // namespace packaged_build_test_hooks

}  // namespace quorvane
