// marrowind carries every file of webui/ as it was at build time, byte for
// byte, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "marrowind_webui.h"
#include "tests/desktop/support/desktop_sandbox.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;

// Walks the resource tree depth first: children whose names end in "/" are folders and are
// recursed into, and file paths are stored with "/app/" cut off, so "/app/js/app.js" is stored as
// "js/app.js".
void list_resources(GResource* resource, const std::string& folder, std::set<std::string>& out) {
  gchar** children = g_resource_enumerate_children(resource, folder.c_str(),
                                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A failed ASSERT returns only from this helper; the caller then sees a short set and its
  // comparison fails.
  ASSERT_NE(children, nullptr) << folder;
  for (gchar** child = children; *child != nullptr; ++child) {
    const std::string path = folder + *child;
    if (path.back() == '/') {
      list_resources(resource, path, out);
    } else {
      out.insert(path.substr(std::string("/app/").size()));
    }
  }
  // The array from g_resource_enumerate_children is freed here with g_strfreev.
  g_strfreev(children);
}

TEST(BuiltInFiles, AreTheWebUiFolderByteForByte) {
  const fs::path webui = fs::path(QUORVANE_SOURCE_DIR) / "webui";
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(webui)) {
    // Only regular files count, named relative to webui/, which is the same form list_resources
    // produces.
    if (entry.is_regular_file()) on_disk.insert(fs::relative(entry.path(), webui).string());
  }
  GResource* assets = marrowind_webui_get_resource();
  std::set<std::string> built_in;
  list_resources(assets, "/app/", built_in);
  // Set equality fails for a missing file as well as for an extra one.
  EXPECT_EQ(built_in, on_disk);
  EXPECT_TRUE(built_in.count("index.html"));

  for (const auto& file : on_disk) {
    GBytes* bytes = g_resource_lookup_data(assets, ("/app/" + file).c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(bytes, nullptr) << file;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    EXPECT_EQ(std::string(data, size), testing::read_text(webui / file)) << file;
    // Each looked-up GBytes is released with g_bytes_unref.
    g_bytes_unref(bytes);
  }
}

}  // namespace
}  // namespace marrowind
