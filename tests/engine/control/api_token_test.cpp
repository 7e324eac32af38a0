// The per-install token file, the token choice, and the runtime file's form.
#include "engine/control/api_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/runtime_file.h"
#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// Returns the permission, setuid, setgid and sticky bits. If stat fails, the expectation fails and
// the zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// True when every character is in the URL-safe base64 alphabet. An empty token also passes.
bool url_safe(const std::string& token) {
  return token.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// The first call creates the folder as 0700 and the token file as 0600 and reports the token as
// saved. A later call reads the same token back instead of making a new one.
TEST(ApiToken, CreatedOnceWithPrivateModes) {
  TempDir home;
  const fs::path dir = home / ".quorvane";
  const InstallToken first = get_or_create_api_token(dir);
  EXPECT_TRUE(first.saved);
  EXPECT_EQ(first.token.size(), 32u);
  EXPECT_TRUE(url_safe(first.token));
  EXPECT_EQ(read_file(dir / "api_token"), first.token);  // no line break
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "api_token"), 0600u);
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Only api_token may remain, so any temporary file used while writing must be gone.
    EXPECT_EQ(entry.path().filename(), "api_token");  // no temporary file left
  }
  EXPECT_EQ(get_or_create_api_token(dir).token, first.token);
}

// Surrounding whitespace is trimmed on read. A file holding only whitespace counts as empty and is
// overwritten with a fresh 32-character token, written without a line break.
TEST(ApiToken, ExistingTokenIsReadTrimmed) {
  TempDir home;
  fs::create_directories(home / ".quorvane");
  write_file(home / ".quorvane" / "api_token", "abc123\n");
  EXPECT_EQ(get_or_create_api_token(home / ".quorvane").token, "abc123");

  // An empty file in the way is replaced.
  write_file(home / ".quorvane" / "api_token", " \n");
  const std::string made = get_or_create_api_token(home / ".quorvane").token;
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(read_file(home / ".quorvane" / "api_token"), made);
}

// In each of 20 rounds, eight threads race on a fresh folder. All must return one token, and the
// file must hold it.
TEST(ApiToken, EnginesStartingTogetherAgreeOnOneToken) {
  for (int round = 0; round < 20; ++round) {
    TempDir home;
    const fs::path dir = home / ".quorvane";
    std::vector<std::string> tokens(8);
    std::vector<std::thread> threads;
    for (auto& token : tokens) {
      threads.emplace_back([&token, &dir] { token = get_or_create_api_token(dir).token; });
    }
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(tokens.begin(), tokens.end());
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    EXPECT_EQ(read_file(dir / "api_token"), tokens.front());
  }
}

// A regular file sits where a parent folder should be, so nothing can be saved. A usable
// 32-character token still comes back, marked as not saved.
TEST(ApiToken, UnwritableDirectoryGivesASessionToken) {
  // A file where the directory should be (directory modes do not stop root).
  TempDir home;
  write_file(home / "blocker", "not a directory");
  const InstallToken token = get_or_create_api_token(home / "blocker" / ".quorvane");
  EXPECT_FALSE(token.saved);
  EXPECT_EQ(token.token.size(), 32u);
}

// A non-empty option wins and leaves the store untouched. An empty option falls back to the stored
// token, and to a session token when the store cannot be written.
TEST(ApiToken, ChoiceOrder) {
  TempDir home;
  const fs::path dir = home / ".quorvane";
  EXPECT_EQ(choose_api_token("from-option", dir), "from-option");
  EXPECT_FALSE(fs::exists(dir));  // the option never touches the store
  const std::string saved = choose_api_token("", dir);
  EXPECT_EQ(saved, read_file(dir / "api_token"));

  TempDir other;
  write_file(other / "blocker", "x");
  const std::string session = choose_api_token("", other / "blocker" / ".quorvane");
  EXPECT_EQ(session.size(), 32u);
  EXPECT_TRUE(url_safe(session));
}

// The length is 4/3 of the argument (24 gives 32, 18 gives 24), as an unpadded base64 encoding of
// that many bytes would be. Two calls give different tokens.
TEST(ApiToken, MakeTokenLengths) {
  EXPECT_EQ(make_token(24).size(), 32u);
  EXPECT_EQ(make_token(18).size(), 24u);
  EXPECT_NE(make_token(24), make_token(24));
}

// Members appear in a fixed order with a two-space indent and no trailing newline. The fractional
// part of started_ts is kept.
TEST(RuntimeFile, TextHasItsMembersInOrder) {
  EXPECT_EQ(runtime_info_text(8787, "0.0.0.0", 4242, true, 1700000000.25),
            "{\n  \"port\": 8787,\n  \"host\": \"0.0.0.0\",\n  \"pid\": 4242,\n"
            "  \"paper\": true,\n  \"started_ts\": 1700000000.25\n}");

  TempDir dir;
  // The runtime file name comes from the state file name: the paper state file leads to
  // runtime_paper.json with "paper": true. The pid is the current process's, so only the text
  // before it is compared.
  write_runtime_info((dir / "veltrix_state.json").string(), "127.0.0.1", 9001);
  write_runtime_info((dir / "veltrix_paper_state.json").string(), "0.0.0.0", 9002);
  EXPECT_NE(read_file(dir / "runtime_paper.json").find("\"paper\": true"), std::string::npos);
  const std::string text = read_file(dir / "runtime.json");
  EXPECT_EQ(text.rfind("{\n  \"port\": 9001,\n  \"host\": \"127.0.0.1\",\n  \"pid\": ", 0), 0u);
  EXPECT_NE(text.find("\"paper\": false"), std::string::npos);
  // The file ends without a newline, and no .tmp file is left beside it.
  EXPECT_NE(text.back(), '\n');
  EXPECT_FALSE(fs::exists(dir / "runtime.json.tmp"));
}

}  // namespace
}  // namespace quorvane::control
