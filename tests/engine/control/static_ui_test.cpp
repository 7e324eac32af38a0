// The /ui mount serves the web interface folder and nothing outside it.
#include "engine/control/static_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace quorvane::control {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

class StaticUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "webui" / "js");
    fs::create_directories(tmp_ / "webui" / "legal");
    write_file(tmp_ / "webui" / "index.html", "<title>Marrowind</title>");
    write_file(tmp_ / "webui" / "js" / "app.js", "export {};");
    write_file(tmp_ / "webui" / "legal" / "index.html", "terms");
    write_file(tmp_ / "secret.txt", "do not serve");
    fs::create_symlink(tmp_ / "secret.txt", tmp_ / "webui" / "leak.txt");
    fs::create_directory_symlink(tmp_.path(), tmp_ / "webui" / "up");
    ui_.emplace(tmp_ / "webui");
  }

  static std::string header(const ApiResponse& response, const std::string& wanted) {
    for (const auto& [name, value] : response.headers) {
      if (name == wanted) return value;
    }
    return "";
  }
  static std::string location(const ApiResponse& response) { return header(response, "Location"); }

  TempDir tmp_;
  std::optional<StaticUi> ui_;
};

TEST_F(StaticUiTest, ServesFilesAndFolderPages) {
  ApiResponse page = ui_->serve("/ui/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<title>Marrowind</title>");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");

  ApiResponse script = ui_->serve("/ui/js/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");

  EXPECT_EQ(ui_->serve("/ui/legal/").body, "terms");
  EXPECT_EQ(ui_->serve("/ui").status, 307);
  // Relative, so a front that serves the mount under a prefix keeps it.
  EXPECT_EQ(location(ui_->serve("/ui")), "ui/");
  EXPECT_EQ(location(ui_->serve("/ui/legal")), "legal/");
  EXPECT_EQ(ui_->serve("/ui/missing.css").status, 404);
}

TEST_F(StaticUiTest, EveryReplyCarriesTheContentPolicy) {
  for (const ApiResponse& response :
       {ui_->serve("/ui/"), ui_->serve("/ui/js/app.js"), ui_->serve("/ui"),
        ui_->serve("/ui/missing.css"), ui_->serve("/ui/../secret.txt"), ui_->refuse_method()}) {
    EXPECT_EQ(header(response, "Content-Security-Policy"), "script-src 'self'; object-src 'none'")
        << response.status;
  }
  EXPECT_EQ(ui_->refuse_method().status, 405);
}

TEST_F(StaticUiTest, NothingOutsideTheFolderIsServed) {
  // Paths arrive percent-decoded, so an encoded ".." is one of these too.
  for (const std::string& path : std::vector<std::string>{
           "/ui/../secret.txt", "/ui/js/../../secret.txt", "/ui/..", "/ui/leak.txt",
           "/ui/up/secret.txt", "/ui/up/", "/ui//etc/passwd", "/ui/js\\..\\..\\secret.txt",
           std::string("/ui/index.html\0x", 17)}) {
    const ApiResponse response = ui_->serve(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body.find("do not serve"), std::string::npos) << path;
  }
  EXPECT_TRUE(StaticUi::covers("/ui"));
  EXPECT_TRUE(StaticUi::covers("/ui/x"));
  EXPECT_FALSE(StaticUi::covers("/uix"));
}

}  // namespace
}  // namespace quorvane::control
