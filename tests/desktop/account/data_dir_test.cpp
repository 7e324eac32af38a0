// Where the desktop keeps its files, from the environment it is given.
#include "desktop/account/data_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace marrowind {
namespace {

// The lambda holds its own copy of the map; a name not in it reads as unset.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// HOME wins over USERPROFILE. USERPROFILE is used when HOME is absent or holds the not_utf8 bytes,
// and "." is used when neither can be used.
TEST(DataDir, FollowsHomeThenUserProfileThenTheWorkingDirectory) {
  const std::string not_utf8 = "/home/\xff\xfe";
  const struct {
    std::map<std::string, std::string> env;
    std::string home;
  } cases[] = {
      {{{"HOME", "/home/ada"}, {"USERPROFILE", "C:/Users/ada"}}, "/home/ada"},
      {{{"USERPROFILE", "/profiles/ada"}}, "/profiles/ada"},
      {{{"HOME", not_utf8}, {"USERPROFILE", "/profiles/ada"}}, "/profiles/ada"},
      {{{"HOME", not_utf8}}, "."},
      {{}, "."},
  };
  // Each case checks all three paths, which grow from the same home.
  for (const auto& c : cases) {
    const auto env = env_of(c.env);
    EXPECT_EQ(home_dir(env), c.home);
    EXPECT_EQ(data_dir(env),
              std::filesystem::path(c.home) / "Library" / "Application Support" / "Quorvane");
    EXPECT_EQ(user_config_dir(env), std::filesystem::path(c.home) / ".quorvane");
  }
}

// XDG_DATA_HOME is set here only to show that it is ignored.
TEST(DataDir, KeepsTheSamePathOnLinux) {
  // No XDG folder: the one rule on every platform.
  const auto env = env_of({{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/home/ada/.local/share"}});
  // The path is compared as a string so the separators are checked exactly.
  EXPECT_EQ(data_dir(env).string(), "/home/ada/Library/Application Support/Quorvane");
}

}  // namespace
}  // namespace marrowind
