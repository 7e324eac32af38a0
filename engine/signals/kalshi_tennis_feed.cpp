/*
 * Estimates how far a tennis match has gone from the exchange's own live data, using two cached
 * reads. milestone_of maps an event ticker to one tennis milestone id and its best-of, and
 * live_details fetches that milestone's details for the progress function. Every exchange call
 * goes through read, which rests the whole feed after a failure. read also reports each outcome
 * into the shared FeedFetcher, so why_none and the rate-limited warnings cover this feed too.
 * drop_expired sweeps both caches at most once a minute.
 */
#include "engine/signals/kalshi_tennis_feed.h"

#include "engine/base/text.h"
#include "engine/model/json.h"
#include "engine/signals/feed_fetcher.h"
#include "engine/signals/json_fields.h"
#include "engine/signals/progress_boards.h"
#include "engine/signals/progress_error.h"
#include "engine/venue/venue_errors.h"

namespace quorvane {

namespace {

using namespace json_fields;

constexpr double kSweepEvery = 60.0;  // seconds between sweeps of expired cache entries

// Types are matched by the prefix "tennis", so any type that begins with it counts.
bool is_tennis(const ReadJson& milestone) {
  return starts_with(text(member(milestone, "type")), "tennis");
}

// Exchange errors are checked first so that they get the same labels fetch uses. Any other error
// is named by error_kind_of.
std::string kind_of(const std::exception& e) {
  if (dynamic_cast<const VenueHttpError*>(&e)) return "http_status";
  if (dynamic_cast<const VenueTransportError*>(&e)) return "network";
  if (dynamic_cast<const VenueParseError*>(&e)) return "bad_json";
  return error_kind_of(e);
}

std::string id_text(const ReadJson& id) {
  // A non-string id is kept as its JSON text, so the number 42 becomes "42" and works as a map
  // key.
  return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

std::vector<std::pair<std::string, ReadJson>> tennis_milestones_for(
    const std::vector<ReadJson>& milestones, const std::string& event_ticker) {
  std::vector<std::pair<std::string, ReadJson>> found;
  for (const ReadJson& m : milestones) {
    // Entries that are not objects, are not tennis, or lack an id (or have a null one) are
    // skipped.
    if (!m.is_object() || !is_tennis(m)) continue;
    const ReadJson* id = member(m, "id");
    if (id == nullptr || id->is_null()) continue;
    const ReadJson* details_field = as_object(member(m, "details"));
    // Missing or non-object details become an empty object, so each returned pair holds an object
    // and a missing best_of simply reads as absent.
    const ReadJson details = details_field ? *details_field : ReadJson::object();
    bool belongs = text(member(details, "main_game_event_ticker")) == event_ticker;
    // A milestone belongs when its details name the event as the main game event, or when its
    // primary tickers list the event. It is added once even if both hold.
    if (!belongs) {
      if (const ReadJson* primary = as_array(member(m, "primary_event_tickers")))
        for (const ReadJson& t : *primary)
          if (t.is_string() && t.get<std::string>() == event_ticker) belongs = true;
    }
    if (belongs) found.emplace_back(id_text(*id), details);
  }
  return found;
}

KalshiTennisFeed::KalshiTennisFeed(FeedFetcher& status, Getter getter)
    : status_(status), live_data_(make_exchange_live_data(std::move(getter))) {}

KalshiTennisFeed::~KalshiTennisFeed() = default;

std::optional<double> KalshiTennisFeed::progress(const std::string& ticker) {
  // A ticker needs at least three dash-separated parts, and the event ticker is everything before
  // the last dash: "A-B-C" gives "A-B".
  const std::vector<std::string> parts = split(ticker, '-');
  if (parts.size() < 3) return std::nullopt;
  const std::string event_ticker = ticker.substr(0, ticker.rfind('-'));
  // Expired entries are swept before the lookups, but only once 60 s have passed since the last
  // sweep.
  drop_expired(status_.now());
  const Milestone milestone = milestone_of(event_ticker);
  // A missing id means no progress, without asking for live data. This happens after a failed
  // read, while the feed rests, or when there were zero or several candidates.
  if (!milestone.id) return std::nullopt;
  const std::optional<ReadJson> details = live_details(*milestone.id);
  return tennis_progress_from_kalshi(details ? &*details : nullptr, milestone.best_of);
}

std::optional<ReadJson> KalshiTennisFeed::read(
    const std::function<ReadJson(ExchangeLiveData&)>& call) {
  const double now = status_.now();
  // While the feed rests after a failure, no call is made at all, for any event or milestone.
  if (last_failure_ && now - *last_failure_ < kLiveFailTtl) return std::nullopt;
  try {
    ReadJson answer = call(*live_data_);
    status_.record_outcome(kFeedKey, true);
    last_failure_.reset();
    return answer;
  } catch (const VenueHttpError& e) {
    // A 404 counts as a healthy feed with nothing to report: the outcome is ok and the rest is
    // cleared, but no data comes back.
    if (e.status() == 404) {
      status_.record_outcome(kFeedKey, true);
      last_failure_.reset();
      return std::nullopt;
    }
    // Any other failure starts the rest, marks the feed key as failed in the shared fetcher, and
    // goes through its rate-limited warning.
    last_failure_ = now;
    status_.record_outcome(kFeedKey, false);
    status_.warn(kFeedKey, kind_of(e) + ": " + e.what());
  } catch (const std::exception& e) {
    last_failure_ = now;
    status_.record_outcome(kFeedKey, false);
    status_.warn(kFeedKey, kind_of(e) + ": " + e.what());
  }
  return std::nullopt;
}

KalshiTennisFeed::Milestone KalshiTennisFeed::milestone_of(const std::string& event_ticker) {
  const double now = status_.now();
  if (const auto it = milestones_.find(event_ticker); it != milestones_.end()) {
    const Milestone& m = it->second;
    // A found milestone is kept for kMilestoneTtl and a miss for kNoMilestoneTtl.
    if (now - m.time < (m.id ? kMilestoneTtl : kNoMilestoneTtl)) return m;
  }
  const std::optional<ReadJson> answer =
      read([&](ExchangeLiveData& data) { return data.event_milestones(event_ticker); });
  // A failed read is not cached, so the next call asks again once the rest is over.
  if (!answer) return Milestone{};

  std::vector<ReadJson> listed;
  if (const ReadJson* list = as_array(member(*answer, "milestones")))
    listed.assign(list->begin(), list->end());
  auto candidates = tennis_milestones_for(listed, event_ticker);
  // When the event's own list has no matching tennis milestone, the recent tennis milestones of
  // all events are searched instead.
  if (candidates.empty()) candidates = tennis_milestones_for(recent_tennis(), event_ticker);

  Milestone found;
  found.time = now;
  // Only a single candidate is trusted; zero or several leave the id empty, and that miss is
  // cached. best_of is 5 only when it reads exactly 5, as a number or as text; anything else,
  // absent included, gives 3.
  if (candidates.size() == 1) {
    found.id = candidates.front().first;
    const auto best_of = number_or_text(member(candidates.front().second, "best_of"));
    found.best_of = best_of && *best_of == 5.0 ? 5 : 3;
  }
  milestones_[event_ticker] = found;
  return found;
}

const std::vector<ReadJson>& KalshiTennisFeed::recent_tennis() {
  const double now = status_.now();
  // The recent list is shared by all events and refreshed at most once per kNoMilestoneTtl.
  if (recent_ && now - recent_->second < kNoMilestoneTtl) return recent_->first;
  std::vector<ReadJson> collected;
  std::string cursor;
  // Pages follow the cursor up to kRecentPageLimit. A failed page ends the walk, and what was
  // gathered so far, even nothing, is cached like a full list.
  for (int page = 0; page < kRecentPageLimit; ++page) {
    const std::optional<ReadJson> answer = read([&](ExchangeLiveData& data) {
      return data.sports_milestones(now - kRecentWindow, cursor);
    });
    if (!answer) break;
    if (const ReadJson* list = as_array(member(*answer, "milestones")))
      for (const ReadJson& m : *list)
        if (m.is_object() && is_tennis(m)) collected.push_back(m);
    cursor = text(member(*answer, "cursor"));
    if (cursor.empty()) break;
  }
  recent_ = std::make_pair(std::move(collected), now);
  return recent_->first;
}

std::optional<ReadJson> KalshiTennisFeed::live_details(const std::string& milestone_id) {
  const double now = status_.now();
  if (const auto it = live_.find(milestone_id); it != live_.end()) {
    const Live& l = it->second;
    // Details are kept for kLiveTtl, and an empty result for kLiveFailTtl.
    if (now - l.time < (l.details ? kLiveTtl : kLiveFailTtl)) return l.details;
  }
  const std::optional<ReadJson> answer =
      read([&](ExchangeLiveData& data) { return data.milestone_live_data(milestone_id); });
  Live entry;
  entry.time = now;
  // A failed read and an answer without an object at live_data.details both store an empty entry.
  // That milestone is then not asked again until kLiveFailTtl has passed.
  if (answer) {
    if (const ReadJson* details = as_object(member(member(*answer, "live_data"), "details")))
      entry.details = *details;
  }
  live_[milestone_id] = entry;
  return entry.details;
}

void KalshiTennisFeed::drop_expired(double now) {
  // Entries expire by the same time limits the lookups use. erase returns the next iterator, which
  // keeps the loop valid.
  if (now - last_sweep_ < kSweepEvery) return;
  last_sweep_ = now;
  for (auto it = milestones_.begin(); it != milestones_.end();) {
    const double ttl = it->second.id ? kMilestoneTtl : kNoMilestoneTtl;
    it = now - it->second.time >= ttl ? milestones_.erase(it) : std::next(it);
  }
  for (auto it = live_.begin(); it != live_.end();) {
    const double ttl = it->second.details ? kLiveTtl : kLiveFailTtl;
    it = now - it->second.time >= ttl ? live_.erase(it) : std::next(it);
  }
}

}  // namespace quorvane
