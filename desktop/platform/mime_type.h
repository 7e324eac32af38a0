// The content type of a built-in file, by its name's extension.
#pragma once

#include <string_view>

namespace marrowind {

// "text/javascript" for "js/app.js"; text types carry "; charset=utf-8".
// Unknown extensions are "application/octet-stream".
std::string_view mime_type_for(std::string_view path);

}  // namespace marrowind
