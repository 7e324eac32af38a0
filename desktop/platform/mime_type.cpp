/*
 * Maps a file name's extension to a content type by a linear search of a fixed table of 21
 * lowercase extensions. The extension is the text after the last dot of the last path segment,
 * lowered first, so "JS" and "js" give the same type.
 */
#include "desktop/platform/mime_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace marrowind {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // No dot, or a single leading dot as in ".htaccess", means no extension. For "a/.b.js" the name
  // is ".b.js", its last dot is at 2, and the extension is "js".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  // A trailing dot, as in "file.", leaves an empty extension that matches nothing and falls to
  // octet-stream.
  std::string extension(name.substr(dot + 1));
  // Each byte goes through unsigned char so that tolower never receives a negative value.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace marrowind
