// The static mount /ui: files of the web user interface folder, served
// without a token. Nothing outside that folder is ever served: ".." segments
// are refused and every path is resolved (symbolic links included) and must
// stay inside the folder. Every reply carries a content-security policy that
// lets the page run only scripts from its own origin, and redirects are
// relative, so the mount works behind a front that serves it under a prefix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/control/request.h"

namespace quorvane::control {

class StaticUi {
 public:
  // `root` must be an existing directory.
  explicit StaticUi(const std::filesystem::path& root);

  // True for "/ui" and paths under "/ui/".
  static bool covers(const std::string& path);

  // GET or HEAD of a covered path: the file, a folder's index.html, a
  // redirect to the folder path with its slash ("ui/" for "/ui"), or 404.
  ApiResponse serve(const std::string& path) const;

  // Any other method: 405.
  ApiResponse refuse_method() const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;  // canonical
  std::string root_prefix_;     // canonical root with a trailing '/'
};

// The folder to serve: $QUORVANE_WEBUI_DIR when set, else "webui" beside the
// engine program, else the build's own webui folder. Logs which one is
// served, or that none is. Never throws.
std::optional<StaticUi> mount_webui();

}  // namespace quorvane::control
