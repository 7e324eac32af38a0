// The clock in whole Unix seconds.
#include "desktop/base/unix_now.h"

#include <gtest/gtest.h>

#include <ctime>

namespace marrowind {
namespace {

TEST(UnixNow, CountsWholeSecondsFrom1970) {
  const auto before = static_cast<std::uint64_t>(::time(nullptr));
  const auto now = unix_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
}

}  // namespace
}  // namespace marrowind
