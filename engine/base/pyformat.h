// Number texts written the way the engine's log lines, events and messages
// quote them (the conventions of Python's format mini-language and str()),
// and texts and lists of texts quoted the way Python's repr() shows them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane {

std::string fixed(double value, int places);           // {:.2f}  -> "3.14"
std::string signed_fixed(double value, int places);    // {:+.2f} -> "+3.14", "-0.50"
std::string percent(double value, int places);         // {:.1%}  -> "12.5%"
std::string signed_percent(double value, int places);  // {:+.1%} -> "+12.5%"
std::string whole_percent(double value);               // {:.0%}  -> "4%"
// str(float): shortest text that reads back the same, always with a "." or an
// exponent: 1.0, 0.04, 1e-05, 1e+16, inf, nan.
std::string py_float(double value);
// str(int) for a whole number held in a double ("3"), else py_float.
std::string py_number(double value);

// repr(str): single quotes unless the text holds a single quote and no double
// quote; backslashes, the quote and unprintable characters escaped: 'nba', "it's".
std::string py_repr(std::string_view text);

// repr(list of str): ['mls', 'nba'], each member as py_repr gives it. Takes
// any range of texts (vector, set, views).
template <typename Texts>
std::string py_list(const Texts& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ", ";
    out += py_repr(item);
  }
  return out + "]";
}
std::string py_list(std::initializer_list<std::string_view> items);

}  // namespace quorvane
