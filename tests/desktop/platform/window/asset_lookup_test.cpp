// Which built-in file an app:// path names, and the type it is served with.
#include <gtest/gtest.h>

#include "desktop/platform/asset_path.h"
#include "desktop/platform/mime_type.h"

namespace marrowind {
namespace {

// An empty path and "/" both name index.html; runs of "/" and "." segments collapse; ".." drops
// one segment, so "/js/.." is back at the root and names index.html; percent escapes are decoded,
// so "RISK%2Emd" becomes "RISK.md".
TEST(AssetPath, NormalisesPathsInsideTheRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "index.html"},
      {"/", "index.html"},
      {"", "index.html"},
      {"/js/views/dashboard.js", "js/views/dashboard.js"},
      {"//js///app.js", "js/app.js"},
      {"/./js/./app.js", "js/app.js"},
      {"/js/views/../app.js", "js/app.js"},
      {"/js/..", "index.html"},
      {"/legal/RISK%2Emd", "legal/RISK.md"},
      {"/a%20b.txt", "a b.txt"},
  };
  for (const auto& [path, file] : cases) {
    EXPECT_EQ(asset_path_for(path), file) << path;
  }
}

// Refused: any ".." above the root, including "%2e%2e" once decoded; paths ending in "/" or "."
// that name a folder; a bad escape "%zz"; an escape cut short "%2"; and an escaped NUL.
TEST(AssetPath, RefusesPathsThatLeaveTheRootOrNameNoFile) {
  for (const std::string path : {"/..", "/../etc/passwd", "/js/../../index.html", "/%2e%2e/secret",
                                 "/js/", "/js/.", "/bad%zzescape", "/cut%2", "/nul%00byte"}) {
    EXPECT_EQ(asset_path_for(path), std::nullopt) << path;
  }
}

// The extension is matched case-insensitively (".PNG"); only the last dot of the file name counts,
// so ".tar.gz" and a dot in a folder name fall back to octet-stream, and so does a leading dot as
// in ".hidden".
TEST(MimeType, ByExtensionCaseInsensitive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"js/app.js", "text/javascript; charset=utf-8"},
      {"js/vendor/qrcode.mjs", "text/javascript; charset=utf-8"},
      {"css/styles.css", "text/css; charset=utf-8"},
      {"legal/EULA.md", "text/markdown; charset=utf-8"},
      {"assets/logo.PNG", "image/png"},
      {"assets/icon.svg", "image/svg+xml"},
      {"data/x.json", "application/json"},
      {"fonts/a.woff2", "font/woff2"},
      {"noextension", "application/octet-stream"},
      {"dir.d/noextension", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(mime_type_for(path), type) << path;
  }
}

}  // namespace
}  // namespace marrowind
