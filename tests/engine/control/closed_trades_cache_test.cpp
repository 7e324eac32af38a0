// The kept body of GET /trades: read once for a key, read again when the
// stamp, the limit or the database file changes, never kept while the file
// is missing or when the read fails.
#include "engine/control/closed_trades_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

class ClosedTradesCacheTest : public ::testing::Test {
 protected:
  // The body for the key, and whether the read ran for it.
  std::pair<std::string, bool> get(int limit, std::uint64_t stamp) {
    bool read = false;
    const std::string body = cache.body(db.string(), limit, stamp, [&] {
      read = true;
      return "rows " + std::to_string(++reads);
    });
    return {body, read};
  }

  TempDir dir;
  fs::path db = dir / "veltrix_paper_signals.db";
  ClosedTradesCache cache;
  int reads = 0;
};

TEST_F(ClosedTradesCacheTest, ReadsAgainOnlyWhenTheStampTheLimitOrTheFileChanges) {
  write_file(db, "first");
  EXPECT_EQ(get(500, 7), std::make_pair(std::string("rows 1"), true));
  EXPECT_EQ(get(500, 7), std::make_pair(std::string("rows 1"), false));
  EXPECT_EQ(get(500, 8), std::make_pair(std::string("rows 2"), true));  // a close written
  EXPECT_EQ(get(20, 8), std::make_pair(std::string("rows 3"), true));   // another limit
  EXPECT_EQ(get(20, 8), std::make_pair(std::string("rows 3"), false));

  write_file(db, "rewritten in place");  // same inode, other size and time
  EXPECT_EQ(get(20, 8), std::make_pair(std::string("rows 4"), true));
  const fs::path other = dir / "other.db";
  write_file(other, "rewritten in place");
  fs::rename(other, db);  // replaced by another file
  EXPECT_EQ(get(20, 8), std::make_pair(std::string("rows 5"), true));
  EXPECT_EQ(get(20, 8), std::make_pair(std::string("rows 5"), false));
}

TEST_F(ClosedTradesCacheTest, AMissingFileOrAFailedReadKeepsNothing) {
  EXPECT_EQ(get(500, 7), std::make_pair(std::string("rows 1"), true));
  EXPECT_EQ(get(500, 7), std::make_pair(std::string("rows 2"), true));

  write_file(db, "present");
  EXPECT_THROW(
      cache.body(db.string(), 500, 7, []() -> std::string { throw std::runtime_error("busy"); }),
      std::runtime_error);
  EXPECT_EQ(get(500, 7), std::make_pair(std::string("rows 3"), true));
  EXPECT_EQ(get(500, 7), std::make_pair(std::string("rows 3"), false));
}

}  // namespace
}  // namespace quorvane::control
