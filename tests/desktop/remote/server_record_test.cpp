// The saved server record: what counts as saved, and its reply form.
#include "desktop/remote/server_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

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

  const auto with = [](const std::string& member, const std::string& value) {
    auto record = nlohmann::json::parse(kComplete);
    if (value.empty()) {
      record.erase(member);
    } else {
      record[member] = nlohmann::json::parse(value);
    }
    return record.dump();
  };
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
  EXPECT_EQ(server_info_to_json(info),
            R"({"host":"203.0.113.7","url":"https://x.example","token":"t","version":"9.0.0",)"
            R"("installed_at":42,"https_ok":true})");
}

TEST(ServerRecord, LoadsFromTheServerFolderOfTheDataDirectory) {
  quorvane::testing::TempDir dir;
  EXPECT_EQ(load_server_info(dir.path()), std::nullopt);
  std::ofstream(dir / "server" / "server.json") << kComplete;
  ASSERT_TRUE(load_server_info(dir.path()));
  EXPECT_EQ(load_server_info(dir.path())->host, "root@203.0.113.7:2222");
}

}  // namespace
}  // namespace marrowind
