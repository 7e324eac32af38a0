// Texts quoted the way the control interface's messages show them: a text in
// single quotes ('nba'), a list as ['mls', 'nba'].
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::control {

// Python's repr of a text: single quotes unless the text holds a single quote
// and no double quote; backslashes, the quote and control characters escaped.
std::string py_repr(std::string_view text);

// ['a', 'b'] with each member as py_repr gives it.
std::string py_list(const std::vector<std::string>& items);

}  // namespace quorvane::control
