/*
 * Turns the path of a request address into a built-in file's relative path. Percent escapes are
 * decoded first, and a bad escape or NUL byte is refused. The decoded text is then split on
 * slashes and folded into a stack of segments: "." and empty segments are skipped, ".." pops, and
 * popping past the root fails. The result is the remaining segments joined by "/", or "index.html"
 * when none are left.
 */
#include "desktop/platform/asset_path.h"

#include <vector>

namespace marrowind {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters after it: in "ab%4" the '%' is at 2, and 2 + 2 equals the
      // size 4, so the cut-short escape is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // Decoding comes before splitting, so "%2F" separates segments like a plain slash and
      // "%2e%2e" climbs like "..".
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Checked after decoding, so both a literal NUL and "%00" are refused.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> asset_path_for(std::string_view uri_path) {
  const auto decoded = percent_decoded(uri_path);
  if (!decoded) return std::nullopt;

  std::vector<std::string_view> segments;
  const std::string_view path = *decoded;
  std::size_t start = 0;
  bool names_folder = false;
  // "<=" so the text after the last slash is still visited even when it is empty: "/js/" yields
  // "", "js", "" before start passes the end.
  while (start <= path.size()) {
    // find gives npos when no slash is left; the min turns that into the end of the text.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    // Overwritten for every segment, so after the loop it describes only the last one, which tells
    // whether the path ends on a folder.
    names_folder = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  // Tested before names_folder: "/" and "/js/.." end on a folder-like segment yet leave no
  // segments, and both map to index.html.
  if (segments.empty()) return "index.html";
  // "/js/" keeps "js" but ends in an empty segment, so it names a folder and gets nothing.
  if (names_folder) return std::nullopt;

  std::string relative;
  for (const auto segment : segments) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(segment);
  }
  return relative;
}

}  // namespace marrowind
