#include "engine/venue/kalshi/kalshi_scan_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/base/log.h"
#include "engine/venue/kalshi/kalshi_close_time.h"
#include "engine/venue/kalshi/kalshi_vocabulary.h"

namespace quorvane {

namespace {

// Logged once per process: the first row that could not be priced.
std::atomic<bool> g_parse_fail_logged{false};

std::string token_text(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || (token.back() >= '\t' && token.back() <= '\r')))
    token.remove_suffix(1);
  if (token == "null") return "None";
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
    return std::string(token.substr(1, token.size() - 2));
  return std::string(token);
}

std::string sample_value(const KalshiRawPrice& price) {
  if (!price.dollars.empty()) return token_text(price.dollars);
  if (!price.cents.empty()) return token_text(price.cents);
  return "None";
}

void log_parse_fail_sample(const KalshiMarketRow& row) {
  if (g_parse_fail_logged.exchange(true)) return;
  log_kalshi().info(
      "First parse_fail sample: ticker={} yes_ask={} yes_bid={} no_ask={} no_bid={} last={} "
      "status={}",
      row.ticker, sample_value(row.yes_ask), sample_value(row.yes_bid), sample_value(row.no_ask),
      sample_value(row.no_bid), sample_value(row.last_price),
      row.has_status ? row.status : std::string_view("None"));
}

// round_to(value, 4) without its power: the same half-to-even on value x 10^4.
double round4(double value) { return std::nearbyint(value * 10000.0) / 10000.0; }

// Prices are NaN where a row gives none.
bool has(double price) { return !std::isnan(price); }

// A bid above its ask: no real book looks like that.
bool crossed(double ask, double bid) { return has(ask) && has(bid) && bid > ask; }

// A spread (ask - bid) wider than `limit` times the mid.
bool too_wide(double ask, double bid, double limit) {
  if (!has(ask) || !has(bid)) return false;
  const double mid = (ask + bid) / 2.0;
  return mid > 0.0 && (ask - bid) / mid > limit;
}

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether `part` occurs in `text`, letter case aside.
bool contains_folded(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  if (text.find(part) != std::string_view::npos) return true;  // the usual case
  thread_local std::string folded_text, folded_part;
  folded_text.resize(text.size());
  folded_part.resize(part.size());
  for (std::size_t i = 0; i < text.size(); ++i) folded_text[i] = lower_ascii(text[i]);
  for (std::size_t i = 0; i < part.size(); ++i) folded_part[i] = lower_ascii(part[i]);
  return folded_text.find(folded_part) != std::string::npos;
}

// The title, with the subtitle and the YES subtitle after " — " unless the
// question already says them.
std::string question_of(const KalshiMarketRow& row) {
  static constexpr std::string_view kJoin = " — ";
  const std::string_view title = trimmed(row.title);
  const std::string_view extras[] = {trimmed(row.subtitle), trimmed(row.yes_sub_title)};
  std::string question;
  question.reserve(title.size() + extras[0].size() + extras[1].size() + 2 * kJoin.size());
  question.append(title);
  for (const std::string_view extra : extras) {
    if (extra.empty() || contains_folded(question, extra)) continue;
    if (!question.empty()) question.append(kJoin);
    question.append(extra);
  }
  return question;
}

std::optional<KalshiPricedRow> price_row(const KalshiMarketRow& row, double max_spread_pct,
                                         KalshiRowFailure& failure) {
  failure = KalshiRowFailure::kNone;
  const double yes_ask = kalshi_price_or_nan(row.yes_ask);
  const double yes_bid = kalshi_price_or_nan(row.yes_bid);
  const double no_ask = kalshi_price_or_nan(row.no_ask);
  const double no_bid = kalshi_price_or_nan(row.no_bid);

  // Each side: the ask, then the mid (which needs the ask, so never comes
  // next), then for YES the last price, then the bid; a side without a
  // price is the other's complement.
  double yes = has(yes_ask) ? yes_ask : kalshi_price_or_nan(row.last_price);
  if (!has(yes)) yes = yes_bid;
  double no = has(no_ask) ? no_ask : no_bid;
  if (has(yes) && !has(no)) {
    no = round4(1.0 - yes);
  } else if (has(no) && !has(yes)) {
    yes = round4(1.0 - no);
  }

  if (crossed(yes_ask, yes_bid) || crossed(no_ask, no_bid)) {
    failure = KalshiRowFailure::kCrossed;
    return std::nullopt;
  }
  if (too_wide(yes_ask, yes_bid, max_spread_pct) || too_wide(no_ask, no_bid, max_spread_pct)) {
    failure = KalshiRowFailure::kWideSpread;
    return std::nullopt;
  }
  if (!has(yes) || !has(no)) {
    log_parse_fail_sample(row);
    failure = KalshiRowFailure::kNoPrice;
    return std::nullopt;
  }
  KalshiPricedRow p;
  p.row = &row;
  p.yes = yes;
  p.no = no;
  p.yes_bid = has(yes_bid) ? yes_bid : has(no_ask) ? round4(1.0 - no_ask) : 0.0;
  p.no_bid = has(no_bid) ? no_bid : has(yes_ask) ? round4(1.0 - yes_ask) : 0.0;
  p.volume = first_token_number({row.volume_24h_fp, row.volume_24h, row.volume_fp, row.volume});
  p.liquidity = first_token_number(
      {row.open_interest_fp, row.open_interest, row.liquidity_dollars, row.liquidity});
  return p;
}

// The row's end: its close time, else its expiration (empty when neither).
std::string_view end_date_of(const KalshiMarketRow& row) {
  return !row.close_time.empty() ? row.close_time : row.expiration_time;
}

Market market_of(const KalshiPricedRow& p) {
  const KalshiMarketRow& row = *p.row;
  Market m;
  m.condition_id = row.ticker;
  m.question = question_of(row);
  if (m.question.empty()) m.question = m.condition_id;
  m.token_id_yes.reserve(row.ticker.size() + 4);
  m.token_id_yes.append(row.ticker).append("|YES");
  m.token_id_no.reserve(row.ticker.size() + 3);
  m.token_id_no.append(row.ticker).append("|NO");
  m.yes_price = p.yes;
  m.no_price = p.no;
  m.volume_24h = p.volume;
  m.liquidity = p.liquidity;
  m.end_date = end_date_of(row);
  m.category = row.series_ticker;
  m.event_slug = row.event_ticker;
  m.yes_subtitle = trimmed(row.yes_sub_title);
  m.active = row.status == "open" || row.status == "active";
  m.yes_bid = p.yes_bid;
  m.no_bid = p.no_bid;
  return m;
}

// Whether a market no longer trades: its end date (end_date_of) has come, or
// is no time at all; a row with no end date at all counts as open. The rows of
// one game share their end date, so the last one is remembered.
class CloseTest {
 public:
  explicit CloseTest(double now) : now_(now) {}
  bool closed(std::string_view end_date) {
    if (end_date.empty()) return false;
    if (end_date != last_text_) {
      const auto close = kalshi_time_seconds(end_date);
      last_text_ = end_date;
      last_closed_ = !close || *close <= now_;
    }
    return last_closed_;
  }

 private:
  double now_;
  std::string_view last_text_;
  bool last_closed_ = false;
};

}  // namespace

std::optional<Market> convert_kalshi_row(const KalshiMarketRow& row, double max_spread_pct,
                                         KalshiRowFailure& failure) {
  const auto priced = price_row(row, max_spread_pct, failure);
  if (!priced) return std::nullopt;
  return market_of(*priced);
}

void KalshiMarketSelection::select(const std::vector<KalshiMarketRow>& rows, const Config& config,
                                   double now) {
  counts_ = {};
  counts_.rows = static_cast<int>(rows.size());
  kept_.clear();
  kept_.reserve(rows.size());
  const double min_volume = config.kalshi_min_volume_24h;
  const double min_open_interest = config.kalshi_min_open_interest;
  // The sports test of the rows read outside a sports series, all at once.
  sports_test_.clear();
  for (const KalshiMarketRow& row : rows) {
    if (!row.from_sports_series)
      sports_test_.add({row.series_ticker, row.event_ticker, row.ticker, row.category, row.title,
                        row.subtitle, row.yes_sub_title});
  }
  sports_test_.run();
  std::size_t tested = 0;
  CloseTest close_test(now);
  for (const KalshiMarketRow& row : rows) {
    if (!row.from_sports_series && !sports_test_.sports(tested++)) {
      ++counts_.nonsports;
      continue;
    }
    if (close_test.closed(end_date_of(row))) {
      ++counts_.closed;
      continue;
    }
    std::optional<KalshiPricedRow> priced;
    KalshiRowFailure failure = KalshiRowFailure::kNone;
    try {
      priced = price_row(row, config.max_spread_pct, failure);
    } catch (const std::exception& e) {
      log_kalshi().debug("Failed to parse Kalshi market: {}", e.what());
      failure = KalshiRowFailure::kNoPrice;
    }
    if (!priced) {
      ++(failure == KalshiRowFailure::kCrossed      ? counts_.crossed
         : failure == KalshiRowFailure::kWideSpread ? counts_.wide_spread
                                                    : counts_.parse_fail);
      continue;
    }
    if (min_volume > 0.0 && priced->volume < min_volume) {
      ++counts_.thin_vol;
      continue;
    }
    if (min_open_interest > 0.0 && priced->liquidity < min_open_interest) {
      ++counts_.thin_oi;
      continue;
    }
    kept_.push_back(*priced);
  }
  // Highest volume first, equal volumes in reading order.
  order_.clear();
  order_.reserve(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i)
    order_.push_back({kept_[i].volume, static_cast<std::uint32_t>(i)});
  std::sort(order_.begin(), order_.end(), [](const Rank& a, const Rank& b) {
    if (a.volume != b.volume) return a.volume > b.volume;
    return a.index < b.index;
  });
  counts_.kept = static_cast<int>(kept_.size());
}

std::vector<Market> KalshiMarketSelection::markets(std::size_t count) const {
  count = std::min(count, order_.size());
  std::vector<Market> markets;
  markets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) markets.push_back(market_of(kept_[order_[i].index]));
  return markets;
}

std::string_view KalshiMarketSelection::series_ticker(std::size_t index) const {
  return kept_[order_[index].index].row->series_ticker;
}

namespace kalshi_scan_test_hooks {
void reset_parse_fail_sample() { g_parse_fail_logged = false; }
}  // namespace kalshi_scan_test_hooks

}  // namespace quorvane
