// The saved server record: what counts as saved, its file and reply forms, and saving.
#include "desktop/remote/server_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

// The file form of a complete record, compared byte for byte with server_info_file_text: two-space
// indentation, members in this order, and no final newline.
const char* kComplete = R"({
  "host": "root@203.0.113.7:2222",
  "url": "https://203.0.113.7",
  "token": "tok-123",
  "version": "9.0.0",
  "installed_at": 1767225600,
  "https_ok": false
})";

TEST(ServerRecord, CountsAsSavedOnlyWithAllSixMembersOfTheirTypes) {
  const ServerInfo full{
      "root@203.0.113.7:2222", "https://203.0.113.7", "tok-123", "9.0.0", 1767225600, false};
  EXPECT_EQ(parse_server_info(kComplete), full);

  // Builds kComplete with one member changed: an empty value erases it, and any other value is
  // parsed as JSON, so "5" gives a number and "null" a JSON null.
  const auto with = [](const std::string& member, const std::string& value) {
    auto record = nlohmann::json::parse(kComplete);
    if (value.empty()) {
      record.erase(member);
    } else {
      record[member] = nlohmann::json::parse(value);
    }
    return record.dump();
  };
  // Each row pins one rule: a missing member, a member of the wrong JSON type, a negative or
  // fractional installed_at, installed_at as a string, https_ok as 1, a non-object, or unparseable
  // or empty text means not saved; an extra member does not matter.
  const struct {
    std::string text;
    bool saved;
  } cases[] = {
      {with("extra", R"({"a": 1})"), true},  // other members are ignored
      {with("https_ok", ""), false},
      {with("host", ""), false},
      {with("token", "5"), false},
      {with("installed_at", "-1"), false},
      {with("installed_at", "1.5"), false},
      {with("installed_at", R"("1767225600")"), false},
      {with("https_ok", "1"), false},
      {with("version", "null"), false},
      {"[]", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_server_info(c.text).has_value(), c.saved) << c.text;
}

TEST(ServerRecord, ReplyFormIsCompactInTheRecordsOrder) {
  const ServerInfo info{"203.0.113.7", "https://x.example", "t", "9.0.0", 42, true};
  // The expected member order is not alphabetical, so a plain dump of an nlohmann::json object,
  // which sorts its keys, would not match.
  EXPECT_EQ(server_info_to_json(info),
            R"({"host":"203.0.113.7","url":"https://x.example","token":"t","version":"9.0.0",)"
            R"("installed_at":42,"https_ok":true})");
}

TEST(ServerRecord, LoadsFromTheServerFolderOfTheDataDirectory) {
  quorvane::testing::TempDir dir;
  EXPECT_EQ(load_server_info(dir.path()), std::nullopt);
  // std::ofstream does not create folders, so this write relies on the load above having made the
  // server folder, as server_info_path does.
  std::ofstream(dir / "server" / "server.json") << kComplete;
  ASSERT_TRUE(load_server_info(dir.path()));
  EXPECT_EQ(load_server_info(dir.path())->host, "root@203.0.113.7:2222");
}

// Reads the mode with lstat and keeps only the low twelve bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Returns the RemoteError text of a save that is expected to fail; a save that succeeds is
// recorded as a failure and yields an empty string.
std::string save_failure(const std::filesystem::path& data_dir, const ServerInfo& info) {
  try {
    save_server_info(data_dir, info);
    ADD_FAILURE() << "saved";
    return "";
  } catch (const RemoteError& e) {
    return e.what();
  }
}

TEST(ServerRecord, SavesTheFileFormPrivatelyThroughTheTemporaryFile) {
  quorvane::testing::TempDir dir;
  const ServerInfo info{
      "root@203.0.113.7:2222", "https://203.0.113.7", "tok-123", "9.0.0", 1767225600, false};
  // Because the file form equals kComplete exactly, the later read of server.json checks both the
  // text and that nothing else was written.
  EXPECT_EQ(server_info_file_text(info), kComplete);

  // A temporary file left readable by an earlier run, and an old record readable by all.
  std::filesystem::create_directories(dir / "server");
  // A stale server.tmp at 0644 checks that the save does not take on its mode: the saved file ends
  // up 0600, and no temporary file is left behind.
  std::ofstream(dir / "server" / "server.tmp") << "half a record";
  ::chmod((dir / "server" / "server.tmp").c_str(), 0644);
  std::ofstream(dir / "server" / "server.json") << "{}";
  ::chmod((dir / "server" / "server.json").c_str(), 0644);

  save_server_info(dir.path(), info);
  EXPECT_EQ(quorvane::testing::read_file(dir / "server" / "server.json"), kComplete);
  EXPECT_EQ(mode_of(dir / "server" / "server.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "server"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "server" / "server.tmp"));
  EXPECT_EQ(load_server_info(dir.path()), info);
}

TEST(ServerRecord, AFailedSaveSaysWhyAndLeavesTheOldRecord) {
  quorvane::testing::TempDir dir;
  const ServerInfo old_info{"203.0.113.7", "https://a.example", "old", "9.0.0", 1, true};
  const ServerInfo new_info{"203.0.113.8", "https://b.example", "new", "9.0.1", 2, true};
  save_server_info(dir.path(), old_info);

  // The temporary file can't be opened: its path is named.
  std::filesystem::create_directory(dir / "server" / "server.tmp");
  // A directory at the temporary path makes opening it fail; the message names the path, then
  // gives the system's text and error number.
  EXPECT_EQ(save_failure(dir.path(), new_info), "couldn't write " +
                                                    (dir / "server" / "server.tmp").string() +
                                                    ": Is a directory (os error 21)");
  // Once the blocking directory is gone, server.json still loads as the old record, because the
  // failure came before any rename.
  std::filesystem::remove(dir / "server" / "server.tmp");
  EXPECT_EQ(load_server_info(dir.path()), old_info);

  // The rename fails: the system's text alone, and no temporary file with the token stays.
  quorvane::testing::TempDir other;
  // A non-empty directory at server.json makes renaming the written temporary file over it fail,
  // so the checks below cover the rename's error text and the removal of the temporary file.
  std::filesystem::create_directories(other / "server" / "server.json" / "in the way");
  // Unlike the failure to open, this message carries no path, only the system text.
  EXPECT_EQ(save_failure(other.path(), new_info), "Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(other / "server" / "server.tmp"));
}

TEST(ServerRecord, BrokenOrUnreadableFilesCountAsNoServer) {
  quorvane::testing::TempDir dir;
  std::filesystem::create_directories(dir / "server");
  const std::string complete = kComplete;
  // The cases are truncated JSON, a stray non-UTF-8 byte before an object, and null, which is
  // valid JSON but not an object; each must load as no server rather than throw.
  for (const std::string& text :
       {complete.substr(0, complete.size() / 2), std::string("\xff{}"), std::string("null")}) {
    std::ofstream(dir / "server" / "server.json", std::ios::trunc) << text;
    EXPECT_EQ(load_server_info(dir.path()), std::nullopt) << text;
  }
  std::filesystem::remove(dir / "server" / "server.json");
  // A directory at server.json can't be read as a file and also gives nullopt.
  std::filesystem::create_directory(dir / "server" / "server.json");
  EXPECT_EQ(load_server_info(dir.path()), std::nullopt);
}

TEST(ServerRecord, AReaderDuringManySavesSeesAWholeRecordEveryTime) {
  quorvane::testing::TempDir dir;
  // Records of different lengths, so a torn read could not parse as either.
  const ServerInfo first{"203.0.113.7", "https://a.example", std::string(3000, 'a'), "9.0.0", 1,
                         true};
  const ServerInfo second{"root@203.0.113.8:22", "https://bb.example", "b", "9.0.1", 2, false};
  save_server_info(dir.path(), first);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  // The reader counts every load that is missing or matches neither record; since each save goes
  // through server.tmp, every load should see one whole file.
  std::thread reader([&] {
    while (!done) {
      const auto seen = load_server_info(dir.path());
      if (!seen || (*seen != first && *seen != second)) ++torn;
      ++reads;
    }
  });
  // Saves alternate second and first; i = 199 is odd, so first is written last, which is why the
  // final load must equal first.
  for (int i = 0; i < 200; ++i) save_server_info(dir.path(), i % 2 ? first : second);
  // Let the reader look at least a few times, however the threads were scheduled.
  while (reads < 10) std::this_thread::yield();
  // done is set only after the saves end and at least ten loads were counted; join waits for the
  // reader's current pass to finish.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(load_server_info(dir.path()), first);
}

}  // namespace
}  // namespace marrowind
