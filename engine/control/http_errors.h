// The error form of the control interface: every refusal is a status code and
// a JSON body {"detail": ...}. Handlers throw HttpError with a message; the
// parameter layer throws ValidationError with a list of problems (422).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/control/http_types.h"

namespace quorvane {
using Json = nlohmann::ordered_json;
}

namespace quorvane::control {

// A refusal with a text the user interface shows unchanged.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// One problem of a parameter that does not fit its type or bounds, in the
// shape {"type", "loc", "msg", "input", "ctx"} (input and ctx when known).
struct ValidationProblem {
  std::string type;
  Json loc;  // e.g. ["query", "limit"] or ["body", "tp_pct"]
  std::string msg;
  std::optional<Json> input;
  std::optional<Json> ctx;
};

class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(std::vector<ValidationProblem> problems)
      : std::runtime_error("request validation failed"), problems_(std::move(problems)) {}
  const std::vector<ValidationProblem>& problems() const { return problems_; }

 private:
  std::vector<ValidationProblem> problems_;
};

// Serialises without ever throwing: invalid UTF-8 is replaced.
std::string dump_json(const Json& value);

ApiResponse json_response(const Json& body, int status = 200);
// {"detail": text}
ApiResponse detail_response(int status, const std::string& text);
// 422 {"detail": [problems...]}
ApiResponse validation_response(const std::vector<ValidationProblem>& problems);

}  // namespace quorvane::control
