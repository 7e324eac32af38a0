/*
 * Serves the /ui mount from one canonical folder. serve strips the "/ui/" prefix, refuses relative
 * paths that are not plain, and resolves the rest with canonical so that links are followed. It
 * serves the result only if it still lies under root_prefix_. A folder named without its trailing
 * slash gets a relative 307, so its page's relative links resolve inside it; a folder named with
 * the slash serves its index.html, which is checked again. Every reply carries the script policy,
 * 404 and 405 included.
 */
#include "engine/control/static_ui.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/control/request.h"

#ifndef QUORVANE_WEBUI_DIR
#define QUORVANE_WEBUI_DIR ""
#endif

namespace fs = std::filesystem;

namespace quorvane::control {

namespace {

std::string content_type_for(const fs::path& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  // extension() keeps the dot and to_lower makes the match case-blind, so "APP.JS" matches ".js";
  // a file without an extension gives "" and falls through to octet-stream.
  const std::string ext = to_lower(file.extension().string());
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

constexpr const char* kContentPolicy = "script-src 'self'; object-src 'none'";

ApiResponse with_policy(ApiResponse response) {
  response.headers.emplace_back("Content-Security-Policy", kContentPolicy);
  return response;
}

ApiResponse not_found() { return with_policy(detail_response(404, "Not Found")); }

// A path segment as it may stand in a relative reference: unreserved and a
// few safe characters as they are, the rest percent-encoded (a ':' too, so
// the segment never reads as a scheme).
std::string encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, "a b" gives "a%20b", and a byte 0xC3 gives "%C3" from its high and low nibbles.
    if (std::isalnum(byte) ||
        std::string_view("-._~!$&'()*+,;=@").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// To the folder path with its slash, relative to `path` ("/ui" -> "ui/",
// "/ui/legal" -> "legal/").
ApiResponse folder_redirect(std::string_view path) {
  // A path starting with '/' always has a slash, so "/ui" gives "ui" and a Location of "ui/",
  // which the browser resolves beside the current path.
  const std::string_view last = path.substr(path.rfind('/') + 1);
  ApiResponse response;
  response.status = 307;
  response.content_type = "text/plain; charset=utf-8";
  response.headers.emplace_back("Location", encode_segment(last) + "/");
  return with_policy(std::move(response));
}

// A relative path that names nothing above the folder: no "..", no NUL, no
// backslash (never a separator here, refused to stay unambiguous).
bool plain_relative(std::string_view rel) {
  // A leading slash would make root_ / rel discard root_, because appending an absolute path
  // replaces the left side.
  if (!rel.empty() && rel.front() == '/') return false;
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  // start may equal size, so a trailing empty segment is checked too; "a/../b" is refused at its
  // second segment.
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    if (rel.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> webui_candidate() {
  // Only the folder beside the executable is checked for being a directory here; mount_webui
  // checks whichever candidate is chosen.
  if (const char* env = std::getenv("QUORVANE_WEBUI_DIR"); env != nullptr && *env != '\0') {
    return fs::path(env);
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path() / "webui";
    if (fs::is_directory(beside, ec)) return beside;
  }
  const std::string built = QUORVANE_WEBUI_DIR;
  if (!built.empty()) return fs::path(built);
  return std::nullopt;
}

}  // namespace

// canonical throws when root does not exist, which mount_webui catches. The trailing slash in
// root_prefix_ keeps a sibling such as "/srv/webui2" from matching "/srv/webui".
StaticUi::StaticUi(const fs::path& root) : root_(fs::canonical(root)) {
  root_prefix_ = root_.string();
  if (root_prefix_.empty() || root_prefix_.back() != '/') root_prefix_ += '/';
}

bool StaticUi::covers(const std::string& path) {
  return path == "/ui" || starts_with(path, "/ui/");
}

ApiResponse StaticUi::serve(const std::string& path) const {
  if (path == "/ui") return folder_redirect(path);
  // covers leaves either "/ui" (handled above) or a "/ui/..." path, so rel may be empty, which
  // resolves to the root itself.
  const std::string_view rel = std::string_view(path).substr(4);
  if (!plain_relative(rel)) return not_found();

  std::error_code ec;
  fs::path resolved = fs::canonical(root_ / fs::path(std::string(rel)), ec);
  if (ec) return not_found();
  const auto inside = [this](const fs::path& p) {
    const std::string text = p.string();
    // The root itself has no trailing slash, so it is matched by appending one.
    return text + "/" == root_prefix_ || starts_with(text, root_prefix_);
  };
  if (!inside(resolved)) return not_found();

  if (fs::is_directory(resolved, ec)) {
    if (!rel.empty() && rel.back() != '/') return folder_redirect(path);
    // index.html is resolved again because it could be a link pointing outside the root.
    resolved = fs::canonical(resolved / "index.html", ec);
    if (ec || !inside(resolved)) return not_found();
  }
  if (!fs::is_regular_file(resolved, ec)) return not_found();

  std::ifstream in(resolved, std::ios::binary);
  if (!in) return not_found();
  std::ostringstream content;
  content << in.rdbuf();

  ApiResponse response;
  response.status = 200;
  response.content_type = content_type_for(resolved);
  response.body = std::move(content).str();
  return with_policy(std::move(response));
}

ApiResponse StaticUi::refuse_method() const {
  return with_policy(detail_response(405, "Method Not Allowed"));
}

std::optional<StaticUi> mount_webui() {
  try {
    const auto candidate = webui_candidate();
    std::error_code ec;
    if (!candidate || !fs::is_directory(*candidate, ec)) {
      log_api().info("[API] No webui/ directory — web UI not served (API unaffected)");
      return std::nullopt;
    }
    StaticUi ui(*candidate);
    log_api().info("[API] Web UI available at /ui/  (serving {})", ui.root().string());
    return ui;
  } catch (const std::exception& e) {
    log_api().warn("[API] Could not mount web UI ({}) — API unaffected", e.what());
    return std::nullopt;
  }
}

}  // namespace quorvane::control
