// Which built-in file a request on the app's own scheme asks for: the path
// of the address, percent-decoded and normalised, relative to the root of
// the built-in files. Nothing here reads the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

// "/js/app.js" -> "js/app.js"; "/" or "" -> "index.html"; "." segments and
// empty segments are dropped and ".." goes up one folder. Nothing when the
// path climbs above the root, holds a bad percent escape or a NUL byte, or
// names a folder (ends in "/" below the root).
std::optional<std::string> asset_path_for(std::string_view uri_path);

}  // namespace marrowind
