// Reading a request target into the path and query the routes see.
#include "engine/control/request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::control {
namespace {

TEST(RequestTarget, PathAndQueryAreDecodedAsSent) {
  struct Case {
    std::string target;
    std::string path;
    std::map<std::string, std::string> query;
  };
  const std::vector<Case> cases = {
      {"/status", "/status", {}},
      {"/ui/%2e%2E/x%2Fy", "/ui/../x/y", {}},
      {"/a+b%20c", "/a+b c", {}},                                // '+' is a blank only in a query
      {"/bad%zz%4", "/bad%zz%4", {}},                            // broken escapes stay as sent
      {"/trades?limit=5&limit=6", "/trades", {{"limit", "5"}}},  // the first wins
      {"/x?a=1+2%2B3&flag&&b=", "/x", {{"a", "1 2+3"}, {"flag", ""}, {"b", ""}}},
      {"/x?n%61me=v%3Dw", "/x", {{"name", "v=w"}}},
  };
  for (const auto& c : cases) {
    ApiRequest request;
    read_target(c.target, request);
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_EQ(request.query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace quorvane::control
