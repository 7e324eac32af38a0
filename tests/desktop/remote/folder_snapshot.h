// A folder's snapshot (tests/desktop/support/folder_snapshot.h), and archives made with the
// system's tar from a staged folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/os/child_run.h"
#include "tests/desktop/support/folder_snapshot.h"

namespace marrowind::testing {

// Runs the system's tar with `args` (no shell); fails the test when it fails.
inline void run_tar(const std::vector<std::string>& args) {
  quorvane::os::ChildRun run;
  run.argv = {"tar"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  const quorvane::os::ChildResult result = quorvane::os::run_child(run);
  ASSERT_TRUE(result.succeeded()) << result.err;
}

}  // namespace marrowind::testing
