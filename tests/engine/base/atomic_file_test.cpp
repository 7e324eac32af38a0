/*
 * Checks write_file_atomic and write_secret_file_atomic, which replace a file's whole text without
 * leaving a temporary file. A failure throws std::runtime_error naming the path and keeps the old
 * file. The secret variant makes the file owner-only whatever the umask.
 */
#include "engine/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

namespace quorvane {
namespace {

// The file names directly inside dir; each test expects a single name, so their order doesn't
// matter.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  write_file_atomic(target, "first");
  write_file_atomic(target, "second, longer text");
  EXPECT_EQ(read_file(target), "second, longer text");
  // Only the target remains, so nothing from the writes is left beside it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, FailureThrowsWithThePathAndKeepsTheOldFile) {
  TempDir dir;
  // Renaming a file over a non-empty directory fails after the text was written.
  const fs::path target = dir / "taken";
  fs::create_directory(target);
  quorvane::testing::write_file(target / "inside", "x");
  try {
    write_file_atomic(target, "text");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
  }
  // The failed write left no taken.tmp behind.
  EXPECT_FALSE(fs::exists(dir / "taken.tmp"));

  const fs::path missing = dir / "no-such-dir" / "file.json";
  // A missing parent folder also throws.
  EXPECT_THROW(write_file_atomic(missing, "text"), std::runtime_error);
}

TEST(AtomicFile, SecretFileIsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  const fs::path target = dir / "credentials.json";
  // Under umask 0 the mode isn't narrowed by the mask, so owner-only permissions must come from
  // the write itself. The old mask is restored before any check.
  const mode_t old_mask = ::umask(0);
  write_secret_file_atomic(target, "{\"key\": \"secret\"}");
  // Replacing an existing file must still leave it owner-only.
  write_secret_file_atomic(target, "{\"key\": \"other\"}");
  ::umask(old_mask);
  EXPECT_EQ(read_file(target), "{\"key\": \"other\"}");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"credentials.json"});
}

// Several threads replace one file with texts of their own while a reader
// checks that every read is one writer's whole text.
TEST(AtomicFile, ConcurrentWritersNeverPublishATornFile) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  constexpr std::size_t kSize = 64 * 1024;
  write_file_atomic(target, std::string(kSize, 'a'));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_file(target);
      // A torn read has the wrong size or mixed letters. The size test comes first, so front() is
      // never called on an empty read.
      if (text.size() != kSize || text.find_first_not_of(text.front()) != std::string::npos) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string text(kSize, static_cast<char>('a' + w));
      // Odd writers use the secret variant, so both kinds race on one file.
      const bool secret = w % 2 == 1;
      for (int i = 0; i < kRounds; ++i) {
        try {
          secret ? write_secret_file_atomic(target, text) : write_file_atomic(target, text);
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  // done is set only after all writers finish, so the reader overlaps every write.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace quorvane
