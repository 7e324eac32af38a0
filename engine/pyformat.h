// Number texts written the way the engine's log lines, events and messages
// quote them (the conventions of Python's format mini-language and str()).
#pragma once

#include <string>

namespace quorvane {

std::string fixed(double value, int places);          // {:.2f}  -> "3.14"
std::string signed_fixed(double value, int places);   // {:+.2f} -> "+3.14", "-0.50"
std::string percent(double value, int places);        // {:.1%}  -> "12.5%"
std::string signed_percent(double value, int places); // {:+.1%} -> "+12.5%"
std::string whole_percent(double value);              // {:.0%}  -> "4%"
// str(float): shortest text that reads back the same, always with a "." or an
// exponent: 1.0, 0.04, 1e-05, 1e+16, inf, nan.
std::string py_float(double value);
// str(int) for a whole number held in a double ("3"), else py_float.
std::string py_number(double value);

}  // namespace quorvane
