// The system's error text as the desktop shows it.
#include "desktop/base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace marrowind {
namespace {

TEST(OsError, TheLibrarysMessageAndTheNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace marrowind
