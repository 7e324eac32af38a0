// Reading whole small files: what can't be read is nothing, never an
// exception (a folder where a file is expected used to throw out of every
// reader of the data directory).
#include "desktop/base/file_text.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;

TEST(FileText, WhatCantBeReadIsNothing) {
  quorvane::testing::TempDir dir;
  quorvane::testing::write_file(dir / "balance", std::string("25\0 0", 5));
  fs::create_directories(dir / "a folder" / "inside");
  EXPECT_EQ(read_file_bytes(dir / "balance"), std::string("25\0 0", 5));
  EXPECT_EQ(read_file_bytes(dir / "a folder"), std::nullopt);
  EXPECT_EQ(read_file_bytes(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace marrowind
