// Errors met while reading a live-match feed, and the fixed kind each class
// of error is reported under ("feed_error(value_error)").
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quorvane {

// A feed value that cannot be used (a round that is not a number, ...).
class FeedValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A division by a feed value of zero (a fight of zero rounds).
class FeedZeroDivision : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "value_error", "zero_division", "type_error", "out_of_range",
// "parse_error", "json_error", "out_of_memory", "logic_error", "runtime_error"
// or "error", by the class of `e`.
std::string error_kind_of(const std::exception& e);

// The kind of the exception in flight ("unknown" for one that is not a
// std::exception). Call only inside a catch block.
std::string current_error_kind();

}  // namespace quorvane
