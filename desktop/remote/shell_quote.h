// Values placed into shell text that runs on the user's server. Every value goes through
// shell_quote, so whatever it holds reaches the remote shell as one word, unchanged.
#pragma once

#include <string>
#include <string_view>

namespace marrowind {

// `value` between single quotes, each single quote inside written as '\'' (close, an
// escaped quote, reopen): one shell word that means exactly `value`.
std::string shell_quote(std::string_view value);

}  // namespace marrowind
