/*
 * Works out the request headers for the live feeds from the configured hosts. origin_of,
 * authority_of and host_of reduce addresses to comparable parts. on_espn_domain uses those parts
 * to decide whether an address belongs to ESPN's domain. feed_headers then picks the
 * library-identification set there and the browser set elsewhere, adding the feed's own headers.
 * header_lines turns the pairs into text lines for the transports.
 */
#include "engine/signals/feed_headers.h"

#include <curl/curl.h>

#include <algorithm>

#include "engine/base/text.h"
#include "engine/model/outside_hosts.h"

namespace quorvane {

namespace {

constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// "host[:port]" of an address, lower-cased.
std::string authority_of(const std::string& url) {
  // Without "://" the whole origin is kept, lower-cased, so a bare host still compares.
  const std::string origin = origin_of(url);
  const auto scheme = origin.find("://");
  return to_lower(scheme == std::string::npos ? origin : origin.substr(scheme + 3));
}

std::string host_of(const std::string& url) {
  std::string authority = authority_of(url);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[')
    return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

bool is_ip_literal(const std::string& host) {
  // An empty host counts as a literal, so on_espn_domain does no suffix matching for it. A name of
  // only digits and dots counts as IPv4.
  if (host.empty()) return true;
  if (host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

FeedHosts feed_hosts_from_environment() {
  FeedHosts hosts;
  hosts.espn = origin_of(outside_host(OutsideHost::kEspn));
  hosts.sofascore_api = without_trailing_slashes(outside_host(OutsideHost::kSofascoreApi));
  hosts.sofascore_web = without_trailing_slashes(outside_host(OutsideHost::kSofascoreWeb));
  return hosts;
}

std::string origin_of(const std::string& url) {
  const std::string trimmed = trim(url);
  const auto scheme = trimmed.find("://");
  // A path starts at the first "/", "?" or "#" after the scheme. When there is none, substr with
  // npos keeps the whole trimmed address.
  if (scheme == std::string::npos) return without_trailing_slashes(trimmed);
  const auto path = trimmed.find_first_of("/?#", scheme + 3);
  return trimmed.substr(0, path);
}

bool on_espn_domain(const std::string& url, const FeedHosts& hosts) {
  if (hosts.espn.empty()) return false;
  // An exact authority match, host and port alike, passes first. A literal address then gets no
  // suffix match, since its last labels are not a domain.
  if (authority_of(url) == authority_of(hosts.espn)) return true;
  const std::string espn_host = host_of(hosts.espn);
  if (is_ip_literal(espn_host)) return false;
  // The registrable part of ESPN's host: its last two labels ("espn.com").
  const auto last_dot = espn_host.rfind('.');
  // A host without a dot, or whose only dot comes first, has no two labels to take.
  if (last_dot == std::string::npos || last_dot == 0) return false;
  const auto second_dot = espn_host.rfind('.', last_dot - 1);
  // For example, "site.api.espn.com" gives last_dot before "com", second_dot before "espn", and so
  // domain "espn.com". A two-label host is its own domain.
  const std::string domain =
      second_dot == std::string::npos ? espn_host : espn_host.substr(second_dot + 1);
  const std::string host = host_of(url);
  // The leading dot keeps a host like "notespn.com" from matching "espn.com".
  return host == domain || ends_with(host, "." + domain);
}

std::string http_library_identification() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // When the library reports no version, the text falls back to "libcurl/8".
  return std::string("libcurl/") + (info != nullptr && info->version ? info->version : "8");
}

HeaderList feed_own_headers(const std::string& feed_key, const FeedHosts& hosts) {
  // Only the "tennis" key has its own headers. Referer adds a "/" that Origin lacks, relying on
  // the slashes stripped earlier.
  if (feed_key == "tennis")
    return {{"Referer", hosts.sofascore_web + "/"}, {"Origin", hosts.sofascore_web}};
  return {};
}

HeaderList feed_headers(const std::string& feed_key, const std::string& url,
                        const FeedHosts& hosts) {
  // On ESPN's domain this set replaces the browser set entirely, and any feed-specific headers are
  // left out too.
  if (on_espn_domain(url, hosts))
    return {{"User-Agent", http_library_identification()}, {"Accept", "*/*"}};
  HeaderList headers = {
      {"User-Agent", kBrowserAgent}, {"Accept", "*/*"}, {"Accept-Language", "en-US,en;q=0.9"}};
  for (auto& h : feed_own_headers(feed_key, hosts)) headers.push_back(std::move(h));
  return headers;
}

std::vector<std::string> header_lines(const HeaderList& headers) {
  std::vector<std::string> lines;
  lines.reserve(headers.size());
  for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
  return lines;
}

}  // namespace quorvane
