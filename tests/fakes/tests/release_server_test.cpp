// The release host stand-in scripted over HTTP as black-box tests and
// benchmarks do it: packages from a file or from text, with their serving,
// and redirects.
#include "tests/fakes/release_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

TEST(ReleaseServerScript, PackagesAndRedirectsComeFromTheScenario) {
  TempDir dir;
  write_file(dir / "p.tar.gz", "package bytes");
  ReleaseServer server;
  nlohmann::json scenario;
  scenario["manifest"] = {{"version", "0.1.12"}};
  scenario["packages"]["from-file.tar.gz"]["file"] = (dir / "p.tar.gz").string();
  scenario["packages"]["from-text.tar.gz"] = {{"text", "text bytes"}, {"status", 503}};
  scenario["redirects"]["/releases/download/old.tar.gz"] = {{"location", "https://example.com/x"}};

  httplib::Client client("127.0.0.1", server.port());
  const auto put = client.Put("/_fake/scenario", scenario.dump(), "application/json");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;

  const auto from_file = client.Get("/releases/download/from-file.tar.gz");
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->status, 200);
  EXPECT_EQ(from_file->body, "package bytes");
  const auto from_text = client.Get("/releases/download/from-text.tar.gz");
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->status, 503);
  const auto moved = client.Get("/releases/download/old.tar.gz");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "https://example.com/x");
  const auto manifest = client.Get("/releases/latest/download/latest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(nlohmann::json::parse(manifest->body)["version"], "0.1.12");
}

// A client that has its reply finds its request in the log (written before the reply).
TEST(ReleaseServerLog, EveryAnsweredRequestIsLoggedAlready) {
  ReleaseServer server;
  server.add_redirect("/releases/download/moved.tar.gz", "https://example.com/x");
  httplib::Client client("127.0.0.1", server.port());
  for (int i = 1; i <= 200; ++i) {
    ASSERT_TRUE(client.Get("/releases/download/moved.tar.gz"));
    ASSERT_EQ(server.requests().size(), static_cast<std::size_t>(i));
  }
  EXPECT_EQ(server.requests().front().path, "/releases/download/moved.tar.gz");
}

}  // namespace
}  // namespace quorvane::testing
