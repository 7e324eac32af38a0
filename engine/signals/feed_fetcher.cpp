/*
 * Fetches a feed's JSON through a per-key cache. fetch first checks cache_, then walks the
 * addresses in order, trying the HTTP client, the second client and curl on each, and stores
 * either the first parsed answer or a failure stamped with the start time. Each transport's
 * failure becomes a note, and the notes go out through warn, which limits itself per key.
 * record_outcome lets feeds read by other means write their status into the same cache, so
 * why_none can judge a whole category by key prefix.
 */
#include "engine/signals/feed_fetcher.h"

#include <utility>

#include "engine/base/clock.h"
#include "engine/base/http_client.h"
#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/model/json.h"
#include "engine/signals/program_run.h"

namespace quorvane {

namespace {

// A blank body and a body the parser discards both give nullptr, so callers only ever see a
// non-null pointer for a parsed document.
FeedFetcher::Data parse_json(const std::string& body) {
  if (trim(body).empty()) return nullptr;
  ReadJson doc = ReadJson::parse(body, nullptr, false);
  if (doc.is_discarded()) return nullptr;
  return std::make_shared<const ReadJson>(std::move(doc));
}

std::string joined(const std::vector<std::string>& notes, const char* separator) {
  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += separator;
    out += n;
  }
  return out;
}

}  // namespace

FeedFetcher::FeedFetcher(FeedHosts hosts, Clock clock)
    : hosts_(std::move(hosts)), clock_(clock ? std::move(clock) : Clock(now_seconds)) {}

FeedFetcher::~FeedFetcher() = default;

FeedFetcher::Data FeedFetcher::fetch(const std::string& key, const std::vector<std::string>& urls) {
  // One time stamp is taken before any network work. Both the cache check and the stored entry use
  // it, so an entry ages from when its fetch began: a success stored at 100 is reused until 145.
  const double started = clock_();
  if (const auto it = cache_.find(key); it != cache_.end()) {
    const Entry& e = it->second;
    // An ok entry with null data, as written by record_outcome, fails both tests and fetches
    // again. A failure younger than 90 s returns nullptr without touching the network.
    if (e.ok && e.data && started - e.time < kCacheTtl) return e.data;
    if (!e.ok && started - e.time < kFailTtl) return nullptr;
  }

  std::vector<std::string> notes;
  // Each address gets all three transports before the next address is tried.
  for (const std::string& url : urls) {
    Data data = with_client(key, url, notes);
    if (!data) data = with_second_client(notes);
    if (!data) data = with_curl(key, url, notes);
    if (data) {
      cache_[key] = Entry{data, started, true};
      return data;
    }
  }
  // The failure is cached, and one combined warning is sent, only when every address and transport
  // failed.
  cache_[key] = Entry{nullptr, started, false};
  warn(key, joined(notes, " | "));
  return nullptr;
}

FeedFetcher::Data FeedFetcher::with_client(const std::string& key, const std::string& url,
                                           std::vector<std::string>& notes) {
  if (!http_) http_ = std::make_unique<HttpClient>();
  const HttpResult result =
      http_->get(url, kClientTimeout, header_lines(feed_headers(key, url, hosts_)));
  std::string failure;
  // A transport error takes precedence over the status. A status of 0 or below, or of 400 and up,
  // counts as an HTTP failure, so only 1..399 with a JSON body succeeds.
  if (!result.error.empty()) {
    failure = (result.timed_out ? "timeout: " : "network: ") + result.error;
  } else if (result.status >= 400 || result.status <= 0) {
    failure = "http_status: " + result.failure();
  } else if (Data data = parse_json(result.body)) {
    return data;
  } else {
    failure = "bad_json: the answer is not JSON";
  }
  notes.push_back(url + " " + failure);
  return nullptr;
}

FeedFetcher::Data FeedFetcher::with_second_client(std::vector<std::string>& notes) {
  notes.push_back("second client: no data (this engine carries no second HTTP client)");
  return nullptr;
}

FeedFetcher::Data FeedFetcher::with_curl(const std::string& key, const std::string& url,
                                         std::vector<std::string>& notes) {
  // Only web addresses go to curl: anything else could read as one of its options.
  if (!starts_with(url, "http://") && !starts_with(url, "https://")) {
    notes.push_back("curl: no data (not an http or https address)");
    return nullptr;
  }
  // -sS hides progress but keeps error text, and -f turns HTTP errors into a non-zero exit. -m
  // stops curl itself after 8 s, while kCurlLimit (12 s) kills the process from outside.
  std::vector<std::string> args = {"-sS", "-f", "-m", std::to_string(kCurlMaxTime), "--compressed"};
  for (const std::string& line : header_lines(feed_headers(key, url, hosts_))) {
    args.push_back("-H");
    args.push_back(line);
  }
  args.push_back(url);
  const ProgramRun run = run_program("curl", args, kCurlLimit);
  // Success needs a run that started, was not killed and exited 0. Anything else, non-JSON output
  // included, leaves the same note.
  if (run.started && !run.killed && run.exit_code == 0) {
    if (Data data = parse_json(run.out)) return data;
  }
  notes.push_back("curl: no data (non-2xx, timeout, or bad JSON)");
  return nullptr;
}

void FeedFetcher::record_outcome(const std::string& key, bool ok) {
  // Stores no data. An ok of false makes fetch rest the key for kFailTtl, and either value counts
  // in why_none.
  cache_[key] = Entry{nullptr, clock_(), ok};
}

// Keys are matched by prefix. When no key matches at all, the answer is also "no_feed_match".
std::string FeedFetcher::why_none(const std::string& category) const {
  bool any = false;
  bool all_failed = true;
  for (const auto& [key, entry] : cache_) {
    if (!starts_with(key, category)) continue;
    any = true;
    if (entry.ok) all_failed = false;
  }
  return any && all_failed ? "feed_down" : "no_feed_match";
}

void FeedFetcher::warn(const std::string& key, const std::string& message) {
  const double now = clock_();
  // The stamp moves only when a message is logged, so a steady failure logs once per 300 s, not on
  // every call.
  if (const auto it = last_warn_.find(key); it != last_warn_.end() && now - it->second < kWarnEvery)
    return;
  last_warn_[key] = now;
  log_liveprogress().warn("[LIVE-PROGRESS] {} feed: {}", key, message);
}

}  // namespace quorvane
