// KalshiMarketScanner: the market source of a Kalshi engine. It finds the
// exchange's single-game sports series (cached for 600 seconds), reads their
// open markets page by page, or every open market when no series is found,
// keeps the sports markets that still trade, with two usable prices, a sound and
// narrow enough book and enough volume and open interest, and returns them by
// 24-hour volume.
// Reads are unsigned, so no credentials are needed. Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/config.h"
#include "engine/venue/kalshi/kalshi_market_rows.h"
#include "engine/venue/kalshi/kalshi_scan_rows.h"
#include "engine/venue/venue.h"

namespace quorvane {

class KalshiClient;

// The fields of a "/series" row that discovery and the category filter use.
struct KalshiSeriesRow {
  std::string ticker;    // "ticker", else "series_ticker", as sent
  std::string category;  // as sent
};

// Discovery's keep test over listed series rows (before the category filter).
std::vector<KalshiSeriesRow> single_game_sports_series(const std::vector<KalshiSeriesRow>& rows);

// Limits the series to the user's categories under the "market_favorites"
// strategy (agnostic_categories / agnostic_exclude_categories); keeps all of
// them, with a warning, when the filter would leave none.
std::vector<KalshiSeriesRow> filter_series_by_category(std::vector<KalshiSeriesRow> series,
                                                       const Config& config);

class KalshiMarketScanner : public VenueScanner {
 public:
  static constexpr double kSeriesCacheSeconds = 600.0;
  static constexpr int kSeriesPages = 15;
  static constexpr int kPagesPerSeries = 5;
  static constexpr int kBulkPages = 20;
  static constexpr int kPageLimit = 200;
  // A kept page buffer may be this much larger than twice its last text.
  static constexpr std::size_t kSparePageBytes = 256 * 1024;

  using Clock = std::function<double()>;  // seconds

  // Without a client, one is built from the environment with the kalshi_host
  // setting as base address. For tests: `clock` (monotonic) times the series
  // cache, `wall_clock` (Unix seconds) judges the markets' end dates.
  explicit KalshiMarketScanner(SharedConfig& config, std::shared_ptr<KalshiClient> client = nullptr,
                               Clock clock = {}, Clock wall_clock = {});
  ~KalshiMarketScanner() override;

  // Never throws: a failed read logs "Kalshi market fetch failed: {e}" and
  // gives no markets. The raw list is always empty.
  MarketScan fetch(int limit) override;

  // Counters of the most recent per-series read.
  int series_failed() const { return series_failed_; }
  int series_capped() const { return series_capped_; }

 private:
  // One page of market rows as received; rows keep views into its text.
  struct Page {
    std::string text;
    std::string series_ticker;  // empty for bulk pages
    std::size_t first_row = 0;
    std::size_t row_count = 0;
  };
  std::vector<KalshiSeriesRow> discover_series(const Config& config);
  std::vector<KalshiSeriesRow> list_series();
  void read_rows(const Config& config, std::size_t cap);
  void read_bulk(std::size_t cap);
  std::string read_page(const std::string& series_ticker, const std::string& cursor);
  void dump_debug_sample() const;

  SharedConfig& config_;
  std::shared_ptr<KalshiClient> client_;
  Clock clock_;
  Clock wall_clock_;
  // The scan's buffers, kept from one scan to the next with their capacity:
  // the pages (the first pages_used_ hold this scan's; a deque, so a page
  // added never moves the others, whose texts and series tickers the rows
  // view), the rows read from them, the reader's and the selection's own.
  std::deque<Page> pages_;
  std::size_t pages_used_ = 0;
  KalshiMarketPageReader reader_;
  std::vector<KalshiMarketRow> rows_;
  KalshiMarketSelection selection_;
  bool debug_scanner_ = false;
  bool debug_dumped_ = false;
  std::optional<double> series_cache_time_;
  std::vector<KalshiSeriesRow> series_cache_;
  int series_failed_ = 0;
  int series_capped_ = 0;
};

}  // namespace quorvane
