// A refusal of an engine operation that a user asked for (a manual close, a
// deposit): the status a caller answers with and the sentence to show the
// user unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

class Refusal : public std::runtime_error {
 public:
  Refusal(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  // HTTP-style: 400 bad input, 403 not allowed here, 404 no such thing, 502
  // the exchange did not do it.
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace quorvane
