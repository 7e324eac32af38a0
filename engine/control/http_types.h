// Plain request and reply records of the control interface. The HTTP server
// glue fills an ApiRequest and writes an ApiResponse back; everything between
// (token check, routing, parameter checks, handlers) works on these alone.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::control {

struct ApiRequest {
  std::string method;  // upper case: "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  // Query parameters, decoded; a repeated name keeps its first value.
  std::map<std::string, std::string> query;
  // Header names lower-cased.
  std::map<std::string, std::string> headers;
  std::string body;

  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

struct ApiResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace quorvane::control
