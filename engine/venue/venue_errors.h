// What a failed call to a venue's service throws, whichever venue: an HTTP
// status of 400 or more, a network failure or time-out, or a success reply
// that is not JSON. Each venue's client throws its own kinds of these.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane {

// An HTTP status of 400 or more. what() names the three-digit status.
class VenueHttpError : public std::runtime_error {
 public:
  VenueHttpError(int status, std::string body, const std::string& message)
      : std::runtime_error(message), status_(status), body_(std::move(body)) {}
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

// A network failure or time-out (no HTTP status).
class VenueTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A success reply whose body is not JSON.
class VenueParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvane
