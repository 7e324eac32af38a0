// Text that comes from outside the app: the address the user typed, the output of ssh
// and of remote commands.
#pragma once

#include <string>
#include <string_view>

namespace marrowind {

// `text` without white space at either end. White space is every Unicode White_Space
// code point (so a no-break space pasted from a web page goes too).
std::string trim_white_space(std::string_view text);

// `text` in single quotes, as a sentence shows what the user typed: whole and on one
// line. Control characters are escaped (\n, \r, \t, else \xHH, or \u0080 to \u009f),
// and so are the line and paragraph separators (\u2028, \u2029) and the backslash
// (\\); bytes that are not UTF-8 become U+FFFD (each cut sequence once); the rest
// stays.
std::string quoted(std::string_view text);

}  // namespace marrowind
