// Fetching the live-match feeds: every answer is kept for 45 seconds, a feed
// that failed everywhere rests for 90 seconds, and warnings come at most once
// per feed every five minutes. Each address is tried with the engine's HTTP
// client, then with a second client (this engine carries none, so that step
// gives nothing), then with the `curl` program; the first JSON answer wins.
//
// Only the engine's loop thread uses a fetcher; it takes no locks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/json.h"
#include "engine/signals/feed_headers.h"

namespace quorvane {

class HttpClient;

class FeedFetcher {
 public:
  static constexpr double kCacheTtl = 45.0;      // a successful answer is reused this long
  static constexpr double kFailTtl = 90.0;       // a failed feed is not asked again this long
  static constexpr double kWarnEvery = 300.0;    // least time between warnings under one key
  static constexpr double kClientTimeout = 6.0;  // the engine's HTTP client, per address
  static constexpr int kCurlMaxTime = 8;         // curl's own -m, seconds
  static constexpr double kCurlLimit = 12.0;     // the curl program is killed after this

  using Clock = std::function<double()>;
  using Data = std::shared_ptr<const ReadJson>;

  explicit FeedFetcher(FeedHosts hosts, Clock clock = nullptr);
  ~FeedFetcher();
  FeedFetcher(const FeedFetcher&) = delete;
  FeedFetcher& operator=(const FeedFetcher&) = delete;

  // The feed's data from the cache, else from the first address and transport
  // that answers JSON; nothing (and a rest of kFailTtl) when all fail.
  Data fetch(const std::string& key, const std::vector<std::string>& urls);

  // Records the outcome of a feed that keeps no data (the exchange's).
  void record_outcome(const std::string& key, bool ok);

  // "feed_down" when at least one feed whose key begins with `category` has
  // been asked and every such feed failed at its last attempt, else
  // "no_feed_match".
  std::string why_none(const std::string& category) const;

  // Logs "[LIVE-PROGRESS] {key} feed: {message}" unless one was logged under
  // the key less than kWarnEvery ago.
  void warn(const std::string& key, const std::string& message);

  const FeedHosts& hosts() const { return hosts_; }
  double now() const { return clock_(); }

 private:
  struct Entry {
    Data data;
    double time = 0.0;
    bool ok = false;
  };

  Data with_client(const std::string& key, const std::string& url, std::vector<std::string>& notes);
  Data with_second_client(std::vector<std::string>& notes);
  Data with_curl(const std::string& key, const std::string& url, std::vector<std::string>& notes);

  FeedHosts hosts_;
  Clock clock_;
  std::unique_ptr<HttpClient> http_;  // built at first use, kept for its connections
  std::map<std::string, Entry> cache_;
  std::map<std::string, double> last_warn_;
};

}  // namespace quorvane
