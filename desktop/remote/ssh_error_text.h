// ssh's own error output turned into one sentence the user can act on.
#pragma once

#include <string>
#include <string_view>

namespace marrowind {

// The sentence for the first kind of failure the text reports (key refused, unreachable,
// refused connection, unknown name, changed host key), "The server said: ..." for any
// other text, and "The server connection dropped." when there is none.
std::string friendly_ssh_error(std::string_view error_output);

}  // namespace marrowind
