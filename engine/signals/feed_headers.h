// Where the live-match feeds live and which request headers each one gets.
// ESPN's scoreboards are asked with the plain identification of the HTTP
// client library; every other feed with a browser's headers, and SofaScore
// also with its own site as Referer and Origin.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FeedHosts {
  std::string espn;  // origin of ESPN's site scoreboard service, "https://site.api.espn.com"
  std::string sofascore_api;  // SofaScore's API host
  std::string sofascore_web;  // SofaScore's web site (also Referer and Origin)
};

// From QUORVANE_ESPN_HOST (its origin), QUORVANE_SOFASCORE_API_HOST and
// QUORVANE_SOFASCORE_WEB_HOST, else the public defaults.
FeedHosts feed_hosts_from_environment();

// "scheme://host[:port]" of an address (the address itself when it has no path).
std::string origin_of(const std::string& url);

// Whether `url` is on ESPN's domain: ESPN's own origin, or a host under the
// domain of ESPN's host name.
bool on_espn_domain(const std::string& url, const FeedHosts& hosts);

// "libcurl/8.1.2": the HTTP client library's name and version.
std::string http_library_identification();

// The feed's own headers: for "tennis" (SofaScore) Referer and Origin.
HeaderList feed_own_headers(const std::string& feed_key, const FeedHosts& hosts);

// The whole header set for one feed address: the ESPN set on ESPN's domain,
// else the browser set extended by the feed's own headers.
HeaderList feed_headers(const std::string& feed_key, const std::string& url,
                        const FeedHosts& hosts);

// "Name: value" lines.
std::vector<std::string> header_lines(const HeaderList& headers);

}  // namespace quorvane
