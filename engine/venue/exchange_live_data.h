// The exchange's public live data of sport events, read without an account:
// its milestones (one per sport event, naming the events it belongs to) and a
// milestone's live details (the score so far). Answers are the exchange's
// documents as sent; a failed read throws a venue error (venue_errors.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/json.h"

namespace quorvane {

class ExchangeLiveData {
 public:
  virtual ~ExchangeLiveData() = default;
  // The milestones related to event `event_ticker`, at most 20:
  // {"milestones": [...]}.
  virtual ReadJson event_milestones(const std::string& event_ticker) = 0;
  // One page of at most 500 sports milestones that start after `since` (Unix
  // seconds), from `cursor` ("" for the first page):
  // {"milestones": [...], "cursor": "..."} ("" after the last page).
  virtual ReadJson sports_milestones(double since, const std::string& cursor) = 0;
  // A milestone's live data: {"live_data": {"details": {...}}}.
  virtual ReadJson milestone_live_data(const std::string& milestone_id) = 0;
};

// Query parameters in order, values percent-encoded.
using ExchangeQuery = std::vector<std::pair<std::string, std::string>>;
// An unsigned GET of the exchange's API: the answer, or a thrown venue error.
using ExchangeGet = std::function<ReadJson(const std::string& path, const ExchangeQuery& query)>;

// The exchange's live data (Kalshi's, in kalshi/), read through `get` (tests,
// benchmarks) or, without one, through the exchange's client at its
// configured address, built at the first read.
std::unique_ptr<ExchangeLiveData> make_exchange_live_data(ExchangeGet get = nullptr);

}  // namespace quorvane
