// Numbers sent as text, read the way Python's float() reads them.
#pragma once

#include <optional>
#include <string>

namespace quorvane::control {

// Python's float() of a text: surrounding blanks allowed, "inf"/"nan" too;
// overflow reads as infinity and underflow as zero.
std::optional<double> parse_number_text(const std::string& text);

}  // namespace quorvane::control
