/*
 * Reads one scan's market rows and turns them into ranked Market records. fetch resets the reused
 * buffers, then read_rows either walks each discovered single-game sports series page by page or
 * falls back to a bulk read of all open markets. read_page receives each reply into a kept Page
 * buffer that the rows view. KalshiMarketSelection then filters and orders the rows, and fetch
 * logs a summary and builds Market records only for what it returns or logs. The series list comes
 * from discover_series, which caches it by the monotonic clock and reapplies the category filter
 * on every scan.
 */
#include "engine/venue/kalshi/kalshi_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/model/categories.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_scan_rows.h"
#include "engine/venue/kalshi/kalshi_vocabulary.h"

namespace quorvane {

namespace {

// Seconds since the steady clock's epoch: only differences mean anything, which is all the series
// cache age needs.
double steady_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A missing key, or a value that is not a string (a number, null), reads as the empty string, just
// as an absent one.
std::string json_text(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name of an error's kind for the per-series failure line.
std::string error_kind(const std::exception& e) {
  // nlohmann json exceptions are reported under the same name as KalshiParseError; any other
  // exception is plain "Error".
  if (dynamic_cast<const KalshiHttpError*>(&e)) return "KalshiHttpError";
  if (dynamic_cast<const KalshiTransportError*>(&e)) return "KalshiTransportError";
  if (dynamic_cast<const KalshiParseError*>(&e)) return "KalshiParseError";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "KalshiParseError";
  return "Error";
}

// `top_markets`: the first kept markets (three of them, when there are).
void log_markets_kept(const KalshiMarketSelection& kept, const std::vector<Market>& top_markets) {
  // Kept markets per series, largest first; equal counts in order of first appearance.
  std::vector<std::pair<std::string_view, int>> groups;
  // Maps each series key to its slot in groups, so counts accumulate in order of first appearance
  // in volume order. The stable sort keeps that order among equal counts. Example: series
  // A,B,A,C,B,A gives "A:3, B:2, C:1". Only the first eight groups are printed.
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string_view ticker = kept.series_ticker(i);
    const std::string_view key = ticker.empty() ? std::string_view("(none)") : ticker;
    const auto [it, added] = group_of.try_emplace(key, groups.size());
    if (added) {
      groups.emplace_back(key, 1);
    } else {
      ++groups[it->second].second;
    }
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string series;
  for (std::size_t i = 0; i < groups.size() && i < 8; ++i) {
    if (i) series += ", ";
    series.append(groups[i].first).append(":").append(std::to_string(groups[i].second));
  }
  log_kalshi().info("  series: {}", series);

  std::string top;
  // At most three markets, each question cut to 45 code points, with YES/NO prices as whole
  // percents.
  for (std::size_t i = 0; i < top_markets.size() && i < 3; ++i) {
    if (i) top += " | ";
    const Market& m = top_markets[i];
    top += first_code_points(m.question, 45) + " [" + whole_percent(m.yes_price) + "/" +
           whole_percent(m.no_price) + "]";
  }
  log_kalshi().info("  top: {}", top);
}

}  // namespace

// Copies the passing rows, keeping their listed order.
std::vector<KalshiSeriesRow> single_game_sports_series(const std::vector<KalshiSeriesRow>& rows) {
  std::vector<KalshiSeriesRow> kept;
  for (const KalshiSeriesRow& row : rows)
    if (kalshi_series_is_single_game(row.ticker, row.category)) kept.push_back(row);
  return kept;
}

std::vector<KalshiSeriesRow> filter_series_by_category(std::vector<KalshiSeriesRow> series,
                                                       const Config& config) {
  // The filter applies only under "market_favorites" and only when the allow or block set is
  // non-empty. Otherwise the list passes unchanged.
  if (config.strategy != "market_favorites") return series;
  const KeySet& allow = config.agnostic_categories;
  const KeySet& block = config.agnostic_exclude_categories;
  if (allow.empty() && block.empty()) return series;

  std::vector<KalshiSeriesRow> kept;
  for (const KalshiSeriesRow& s : series) {
    // Once the filter is active, a series whose sport category cannot be derived is dropped, even
    // when only a block list is set. A blocked category is dropped even if it is also allowed.
    const auto category = kalshi_sport_category(s.ticker);
    if (!category || block.count(*category)) continue;
    if (!allow.empty() && !allow.count(*category)) continue;
    kept.push_back(s);
  }
  // Filtering everything out falls back to the whole input rather than returning nothing.
  if (kept.empty()) {
    log_kalshi().warn(
        "Kalshi: category filter removed ALL series — using unfiltered list (check "
        "agnostic_categories/exclude)");
    return series;
  }
  log_kalshi().info("Kalshi: category filter kept {}/{} series (allow={}, block={})", kept.size(),
                    series.size(), allow.empty() ? std::string("all") : py_list(allow),
                    block.empty() ? std::string("none") : py_list(block));
  return kept;
}

KalshiMarketScanner::KalshiMarketScanner(SharedConfig& config, std::shared_ptr<KalshiClient> client,
                                         Clock clock, Clock wall_clock)
    : config_(config),
      client_(std::move(client)),
      clock_(std::move(clock)),
      wall_clock_(std::move(wall_clock)) {
  // This config snapshot is read once, so debug_scanner is fixed for the scanner's life, while
  // fetch takes a fresh snapshot each call.
  const auto cfg = config_.get();
  if (!client_) client_ = load_kalshi_client_from_env(cfg->kalshi_host);
  if (!clock_) clock_ = steady_now;
  if (!wall_clock_) wall_clock_ = now_seconds;
  debug_scanner_ = cfg->debug_scanner;
}

KalshiMarketScanner::~KalshiMarketScanner() = default;

MarketScan KalshiMarketScanner::fetch(int limit) {
  const auto config = config_.get();
  // A negative limit becomes 0. The row cap is max(8 × limit, 1500): limit 100 gives 1500, limit
  // 500 gives 4000.
  limit = std::max(limit, 0);
  try {
    const std::size_t cap = static_cast<std::size_t>(std::max(8 * limit, 1500));
    // Page slots are reused from the first, and the rows and reader start empty, so nothing from
    // the previous scan is read again.
    pages_used_ = 0;
    rows_.clear();
    reader_.clear();
    rows_.reserve(cap + kPageLimit);
    read_rows(*config, cap);
    // Pages beyond this scan's (a longer scan before) are let go.
    pages_.resize(pages_used_);

    // The raw sample is dumped once per scanner, and only with debug on and rows present.
    if (debug_scanner_ && !debug_dumped_ && !rows_.empty()) {
      debug_dumped_ = true;
      dump_debug_sample();
    }

    // The selection keeps pointers into rows_, so rows_ must stay unchanged until markets() below
    // has built the records.
    selection_.select(rows_, *config, wall_clock_());
    const KalshiScanCounts& counts = selection_.counts();

    std::string summary = fmt::format(
        "Kalshi scan: {} total, {} sports kept (nonsports:{}, parse_fail:{}, wide_spread:{}, "
        "thin_vol:{}, thin_oi:{}",
        counts.rows, counts.kept, counts.nonsports, counts.parse_fail, counts.wide_spread,
        counts.thin_vol, counts.thin_oi);
    // These counters are added to the summary only when non-zero.
    if (counts.crossed) summary += fmt::format(", crossed:{}", counts.crossed);
    if (counts.closed) summary += fmt::format(", closed:{}", counts.closed);
    if (series_failed_) summary += fmt::format(", series_failed:{}", series_failed_);
    if (series_capped_) summary += fmt::format(", series_capped:{}", series_capped_);
    summary += ")";
    log_kalshi().info("{}", summary);

    // Market records only for what is returned (and the three the log shows).
    const std::size_t wanted = static_cast<std::size_t>(limit);
    // At least three records are built so the log can show three, then trimmed. With limit 0,
    // three are built and logged and none are returned.
    std::vector<Market> markets = selection_.markets(std::max<std::size_t>(wanted, 3));
    if (!markets.empty()) log_markets_kept(selection_, markets);
    if (markets.size() > wanted) markets.resize(wanted);
    return {std::move(markets), {}};
  } catch (const std::exception& e) {
    log_kalshi().error("Kalshi market fetch failed: {}", e.what());
    // Any exception from reading, selecting or logging ends the scan with an empty MarketScan.
    return {};
  }
}

void KalshiMarketScanner::read_rows(const Config& config, std::size_t cap) {
  // An empty discovery result, including a failed first discovery with no cached list, switches to
  // the bulk read.
  std::vector<KalshiSeriesRow> series = discover_series(config);
  if (series.empty()) {
    log_kalshi().warn("Kalshi: no sports series discovered — falling back to bulk scan");
    read_bulk(cap);
    return;
  }

  std::vector<std::string> first_ten;
  for (std::size_t i = 0; i < series.size() && i < 10; ++i) first_ten.push_back(series[i].ticker);
  log_kalshi().info("Kalshi: querying {} sports series: {}{}", series.size(), py_list(first_ten),
                    series.size() > 10 ? " …" : "");

  series_failed_ = 0;
  series_capped_ = 0;
  // Reading series in ticker order keeps the row order, and so the volume tie order, the same
  // whatever order the listing came in.
  std::stable_sort(series.begin(), series.end(),
                   [](const auto& a, const auto& b) { return a.ticker < b.ticker; });
  for (const KalshiSeriesRow& s : series) {
    if (s.ticker.empty()) continue;
    try {
      std::string cursor;
      // Up to kPagesPerSeries pages per series, and an empty cursor means the last page. The cap
      // is checked only after a page that has a next cursor, and each later series still reads its
      // first page, so rows_ can exceed cap.
      for (int page = 0; page < kPagesPerSeries; ++page) {
        cursor = read_page(s.ticker, cursor);
        if (cursor.empty()) break;
        if (rows_.size() >= cap) {
          ++series_capped_;
          break;
        }
      }
    } catch (const std::exception& e) {
      // One failing series is counted and logged without stopping the others. Pages already read
      // for it keep their rows.
      ++series_failed_;
      log_kalshi().warn("Kalshi series {} fetch failed: {}: {}", s.ticker, error_kind(e), e.what());
    }
  }
}

void KalshiMarketScanner::read_bulk(std::size_t cap) {
  std::string cursor;
  // Pages carry no series ticker; reading stops at the last page, at the cap or after kBulkPages
  // pages.
  for (int page = 0; page < kBulkPages; ++page) {
    cursor = read_page("", cursor);
    if (cursor.empty() || rows_.size() >= cap) break;
  }
}

std::string KalshiMarketScanner::read_page(const std::string& series_ticker,
                                           const std::string& cursor) {
  // Only open markets are asked for; the series ticker and cursor are URL-encoded.
  QueryParams params{{"limit", std::to_string(kPageLimit)}, {"status", "open"}};
  if (!series_ticker.empty()) params.emplace_back("series_ticker", url_encode(series_ticker));
  if (!cursor.empty()) params.emplace_back("cursor", url_encode(cursor));
  // The next kept page, its text received into the buffer it had last scan,
  // unless that buffer is far larger than the text it held (one outsized
  // reply), which is let go so that its memory comes back.
  if (pages_used_ == pages_.size()) pages_.emplace_back();
  Page& page = pages_[pages_used_];
  // The buffer is released when its capacity exceeds twice its last text plus kSparePageBytes.
  // Example: a 100 KiB text in a 500 KiB buffer (over 456 KiB) is released; otherwise the old
  // buffer is moved into get_text for reuse.
  if (page.text.capacity() > 2 * page.text.size() + kSparePageBytes) std::string().swap(page.text);
  page.text = client_->get_text("/markets", params, false, std::move(page.text));
  page.series_ticker = series_ticker;
  page.first_row = rows_.size();
  const std::string next = reader_.read(page.text, rows_);
  // The slot is counted as used only after the read succeeds, so a failed page's slot is reused by
  // the next read.
  ++pages_used_;
  page.row_count = rows_.size() - page.first_row;
  // Rows from a series page skip the selection's sports test and take the page's ticker when they
  // lack one. That view stays valid because pages_ is a deque whose elements never move.
  if (!series_ticker.empty()) {
    for (std::size_t i = page.first_row; i < rows_.size(); ++i) {
      rows_[i].from_sports_series = true;
      if (rows_[i].series_ticker.empty()) rows_[i].series_ticker = page.series_ticker;
    }
  }
  return next;
}

std::vector<KalshiSeriesRow> KalshiMarketScanner::list_series() {
  std::vector<KalshiSeriesRow> listed;
  std::string cursor;
  // Up to kSeriesPages pages. A reply without a "series" array adds nothing, and non-object
  // entries are skipped.
  for (int page = 0; page < kSeriesPages; ++page) {
    QueryParams params{{"limit", std::to_string(kPageLimit)}};
    if (!cursor.empty()) params.emplace_back("cursor", url_encode(cursor));
    const nlohmann::json reply = client_->get("/series", params);
    if (const auto it = reply.find("series"); it != reply.end() && it->is_array()) {
      for (const auto& row : *it) {
        if (!row.is_object()) continue;
        KalshiSeriesRow s;
        s.ticker = json_text(row, "ticker");
        if (s.ticker.empty()) s.ticker = json_text(row, "series_ticker");
        s.category = json_text(row, "category");
        listed.push_back(std::move(s));
      }
    }
    cursor = json_text(reply, "cursor");
    if (cursor.empty()) break;
  }
  return listed;
}

std::vector<KalshiSeriesRow> KalshiMarketScanner::discover_series(const Config& config) {
  const double now = clock_();
  std::vector<KalshiSeriesRow> listed;
  // The list is reused for kSeriesCacheSeconds of monotonic time. An empty listing is never
  // cached, so the next scan lists again.
  if (series_cache_time_ && now - *series_cache_time_ < kSeriesCacheSeconds) {
    listed = series_cache_;
  } else {
    try {
      listed = list_series();
      if (!listed.empty()) {
        series_cache_ = listed;
        series_cache_time_ = now;
      }
    } catch (const std::exception& e) {
      // A failed refresh falls back to the older list even if it has expired. With no list ever
      // cached, discovery returns nothing and the scan reads in bulk.
      if (series_cache_time_) {
        log_kalshi().warn("Kalshi /series refresh failed, using the previous list: {}", e.what());
        listed = series_cache_;
      } else {
        log_kalshi().warn("Kalshi /series discovery failed: {}", e.what());
        return {};
      }
    }
  }
  // The filters run on every scan, even on a cached list, so category settings take effect without
  // a refresh.
  return filter_series_by_category(single_game_sports_series(listed), config);
}

void KalshiMarketScanner::dump_debug_sample() const {
  const std::vector<KalshiMarketRow>& rows = rows_;
  log_kalshi().info("── Kalshi raw market sample (first 15 of {}) ──", rows.size());
  for (std::size_t i = 0; i < rows.size() && i < 15; ++i) {
    const KalshiMarketRow& r = rows[i];
    log_kalshi().info("{:02d} {} {} \"{}\"", i, pad_right(r.series_ticker, 28),
                      pad_right(r.event_ticker, 32), first_code_points(r.title, 60));
  }
  std::set<std::string_view> unique;
  for (const KalshiMarketRow& r : rows)
    if (!r.series_ticker.empty()) unique.insert(r.series_ticker);
  log_kalshi().info("── Unique series_tickers ({}): {}", unique.size(), py_list(unique));
  log_kalshi().info("── Full JSON of first raw market ──");

  // The first row as sent, read again in full (once per scanner, so no hurry).
  const Page* first = nullptr;
  // The first used page holding rows is parsed again in full. Its first object in "markets" gets
  // the page's series ticker when it lacks one, as read_page does for the rows, and the dump is
  // cut to 2000 code points.
  for (std::size_t i = 0; i < pages_used_ && !first; ++i)
    if (pages_[i].row_count > 0) first = &pages_[i];
  if (!first) return;
  nlohmann::json row;
  try {
    const nlohmann::json page = nlohmann::json::parse(first->text);
    for (const auto& item : page.at("markets"))
      if (item.is_object()) {
        row = item;
        break;
      }
    if (!first->series_ticker.empty() && json_text(row, "series_ticker").empty())
      row["series_ticker"] = first->series_ticker;
    log_kalshi().info("{}", first_code_points(row.dump(2), 2000));
  } catch (const std::exception& e) {
    // The fallback lists the keys of whatever row was found; if parsing failed before that, the
    // row is still null and the list is empty.
    std::vector<std::string> keys;
    if (row.is_object())
      for (const auto& item : row.items()) keys.push_back(item.key());
    log_kalshi().info("(couldn't serialize: {}) keys={}", e.what(), py_list(keys));
  }
}

}  // namespace quorvane
