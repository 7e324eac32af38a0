// The exchange's live data over its trade API: GET /milestones and
// GET /live_data/milestone/{id}, unsigned.
#include <memory>
#include <utility>

#include "engine/base/clock.h"
#include "engine/model/json.h"
#include "engine/venue/exchange_live_data.h"
#include "engine/venue/kalshi/kalshi_client.h"

namespace quorvane {

namespace {

// Every read is an unsigned GET. An injected ExchangeGet takes each request; without one, a
// KalshiClient is built on first use and kept for later reads.
class KalshiLiveData final : public ExchangeLiveData {
 public:
  explicit KalshiLiveData(ExchangeGet get) : get_(std::move(get)) {}

  ReadJson event_milestones(const std::string& event_ticker) override {
    // The event ticker is percent-encoded so it travels as one query value, and at most 20
    // milestones are asked for.
    return get("/milestones",
               {{"limit", "20"}, {"related_event_ticker", url_encode(event_ticker)}});
  }

  // Reads up to 500 Sports milestones starting from `since`, sent as UTC ISO text. An empty cursor
  // asks for the first page; a non-empty one continues from an earlier page.
  ReadJson sports_milestones(double since, const std::string& cursor) override {
    ExchangeQuery query = {{"limit", "500"},
                           {"category", "Sports"},
                           {"minimum_start_date", url_encode(utc_iso_text(since))}};
    if (!cursor.empty()) query.emplace_back("cursor", url_encode(cursor));
    return get("/milestones", query);
  }

  ReadJson milestone_live_data(const std::string& milestone_id) override {
    // The id goes into the path as one percent-encoded segment.
    return get("/live_data/milestone/" + url_encode(milestone_id), {});
  }

 private:
  // When `get_` is set, the client is never built. The false argument keeps the request unsigned.
  ReadJson get(const std::string& path, const ExchangeQuery& query) {
    if (get_) return get_(path, query);
    if (!client_) client_ = std::make_unique<KalshiClient>();
    return client_->get(path, query, false);
  }

  ExchangeGet get_;
  std::unique_ptr<KalshiClient> client_;
};

}  // namespace

// An empty `get` makes every read go through the client built on first use.
std::unique_ptr<ExchangeLiveData> make_exchange_live_data(ExchangeGet get) {
  return std::make_unique<KalshiLiveData>(std::move(get));
}

}  // namespace quorvane
