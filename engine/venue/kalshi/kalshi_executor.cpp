/*
 * Carries out the engine's orders and account reads on the exchange through a KalshiClient, which
 * is held under client_mutex_ and swapped by reload_credentials_with. Paper mode applies when the
 * client has no credentials or force_paper_ is set. In paper mode orders are logged instead of
 * sent, and account reads answer nothing. A buy or sell posts one order and reads its fill. A buy
 * whose POST throws compares positions with a baseline taken before the order, to claim a fill
 * that landed anyway. Paged reads follow the reply's cursor up to a page limit, and order books
 * are cached per ticker and spaced by this executor's own gap.
 */
#include "engine/venue/kalshi/kalshi_executor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/base/uuid.h"
#include "engine/venue/kalshi/kalshi_client.h"

namespace quorvane {

namespace {

using json = nlohmann::json;

// Buys and sells both post to this path; the side and direction travel in the body.
constexpr const char* kOrderPath = "/portfolio/events/orders";

double steady_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Wall-clock milliseconds, used only in the ids made up for paper and recovered fills.
long long unix_ms() { return static_cast<long long>(now_seconds() * 1000.0); }

std::string mode_name(bool paper) { return paper ? "PAPER" : "LIVE"; }

std::string q40(const std::string& question) { return first_code_points(question, 40); }

// "yes" in any case maps to "YES"; every other value maps to "NO".
std::string upper_side(const std::string& side) { return to_upper(side) == "YES" ? "YES" : "NO"; }

// The rows under the first of `keys` that holds a non-empty list, else the
// first (empty) list, else nothing.
const json* rows_under(const json& reply, std::initializer_list<const char*> keys) {
  // Example: with keys {"market_positions", "positions"}, a reply holding {"market_positions": [],
  // "positions": [r]} gives the positions list. A reply with only the empty list gives that list,
  // and a non-object reply or one with no array under the keys gives null.
  if (!reply.is_object()) return nullptr;
  const json* empty = nullptr;
  for (const char* key : keys) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_array()) continue;
    if (!it->empty()) return &*it;
    if (!empty) empty = &*it;
  }
  return empty;
}

// Each row under `key` of every page of the signed GET `path` until `visit`
// says stop; throws after `page_limit` pages, saying what is left `unread`.
void each_row(KalshiClient& client, const std::string& path, const QueryParams& params,
              const char* key, int page_limit, const std::string& unread,
              const std::function<bool(const json&)>& visit) {
  std::string cursor;
  // Params are copied each page so the cursor of one page never piles onto the next.
  for (int page = 0;; ++page) {
    // Reaching the limit throws, so the caller's catch answers nothing rather than acting on a
    // partial walk.
    if (page == page_limit)
      throw std::runtime_error("more than " + std::to_string(page_limit) + " pages of " + path +
                               "; " + unread);
    QueryParams query = params;
    if (!cursor.empty()) query.emplace_back("cursor", url_encode(cursor));
    // A signed GET, paced by the gate and retried on 429 by the client.
    const json reply = client.get(path, query, true);
    if (const json* rows = rows_under(reply, {key}))
      for (const json& row : *rows)
        if (!visit(row)) return;
    const auto next = reply.is_object() ? reply.find("cursor") : reply.end();
    // A missing or non-string cursor counts as the last page.
    cursor = next != reply.end() && next->is_string() ? next->get<std::string>() : "";
    if (cursor.empty()) return;
  }
}

}  // namespace

KalshiOrderExecutor::KalshiOrderExecutor(SharedConfig& config, std::shared_ptr<KalshiClient> client,
                                         Sleeper sleeper)
    : config_(config), force_paper_(config.get()->force_paper), sleeper_(std::move(sleeper)) {
  const std::string host = config_.get()->kalshi_host;
  if (force_paper_) {
    // Under the simulation lock, even an injected client is ignored, and the client built here has
    // no credentials, so paper mode is certain.
    client_ = std::make_shared<KalshiClient>(std::nullopt, std::nullopt, host);
    log_kalshi().warn("SIMULATION LOCK — credentials ignored (--dry-run)");
  } else {
    // An injected client is used as given; otherwise one is loaded from the credential source or
    // environment at the configured host.
    client_ = client ? std::move(client) : std::shared_ptr<KalshiClient>(load_kalshi_client(host));
  }
  // Paper mode follows from whether the chosen client ended up with both a key id and a usable
  // key.
  const bool paper = !client_->has_credentials();
  paper_mode_ = paper;
  if (paper) {
    const std::string rule(60, '=');
    log_kalshi().warn("{}", rule);
    log_kalshi().warn("KALSHI PAPER MODE — no API credentials found");
    log_kalshi().warn("Add your Kalshi API key in the app's setup screen to trade live");
    log_kalshi().warn("{}", rule);
  } else {
    log_kalshi().info("LIVE TRADING MODE — connected to Kalshi");
  }
}

KalshiOrderExecutor::~KalshiOrderExecutor() = default;

// force_paper_ keeps paper mode on, whatever is passed.
void KalshiOrderExecutor::set_paper_mode(bool paper) { paper_mode_ = paper || force_paper_; }

// Operations not listed in the switch reach the return false below.
bool KalshiOrderExecutor::offers(VenueOp op) const {
  switch (op) {
    case VenueOp::kCash:
    case VenueOp::kPositions:
    case VenueOp::kSettlements:
    case VenueOp::kPublicResult:
    case VenueOp::kFillableDepth:
    case VenueOp::kOrderHealth:
    case VenueOp::kReloadCredentials:
    case VenueOp::kOrderLookup:
    case VenueOp::kMarketFills:
      return true;
  }
  return false;
}

std::shared_ptr<KalshiClient> KalshiOrderExecutor::client() const {
  // A copy taken under the lock lets a caller keep using a client even while reload swaps in
  // another.
  std::lock_guard guard(client_mutex_);
  return client_;
}

bool KalshiOrderExecutor::has_live_credentials() const {
  const auto current = client();
  return current != nullptr && current->has_credentials();
}

void KalshiOrderExecutor::sleep_for(double seconds) const {
  // Zero or negative waits return at once. sleeper_, when set, takes the place of the real sleep.
  if (seconds <= 0.0) return;
  if (sleeper_) {
    sleeper_(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

// ---- credentials -------------------------------------------------------------------

bool KalshiOrderExecutor::reload_credentials_with(std::shared_ptr<KalshiClient> client) {
  if (force_paper_) {
    // The reload is refused: paper mode stays on, and true (paper) is returned.
    log_kalshi().warn("[creds] reload refused — this bot is simulation-locked (--dry-run)");
    paper_mode_ = true;
    return true;
  }
  // Without an injected client, a new one is loaded for the host configured at this moment.
  if (!client)
    client = std::shared_ptr<KalshiClient>(load_kalshi_client(config_.get()->kalshi_host));
  const bool now_paper = !client->has_credentials();
  bool was_paper = false;
  {
    std::lock_guard guard(client_mutex_);
    client_ = std::move(client);
    // The client and the paper flag change together under the lock, and exchange hands back the
    // old mode for the change log.
    was_paper = paper_mode_.exchange(now_paper);
  }
  // Failure health and cached books from the old client are dropped, so they do not carry over to
  // the new one.
  health_.reset();
  {
    std::lock_guard guard(book_mutex_);
    book_cache_.clear();
  }
  if (was_paper != now_paper)
    log_kalshi().warn("[creds] execution mode changed: {} → {}", mode_name(was_paper),
                      mode_name(now_paper));
  return now_paper;
}

// ---- orders ------------------------------------------------------------------------

json KalshiOrderExecutor::post_order(KalshiClient& client, const std::string& ticker,
                                     const std::string& side, bool buy, double price,
                                     long long count, const std::string& client_order_id) {
  // The fresh client_order_id goes into the body; order_outcome later finds the order by it.
  const KalshiOrderTerms terms = kalshi_order_terms(side, buy, price);
  return client.post(kOrderPath, kalshi_order_body(ticker, client_order_id, terms, count));
}

void KalshiOrderExecutor::record_failure(const std::exception& error) {
  // The exception is sorted into a kind and message and recorded with the current time.
  const KalshiOrderError classed = classify_order_error(error);
  health_.record_failure(classed.kind, classed.message, now_seconds());
}

std::optional<double> KalshiOrderExecutor::held_shares(const std::string& ticker,
                                                       const std::string& side) {
  const auto positions = get_positions();
  // nullopt means the positions could not be read, in paper mode included.
  if (!positions) return std::nullopt;
  for (const ExchangePosition& p : *positions)
    if (p.ticker == ticker && p.side == side) return p.shares;
  // No matching row means nothing held, which differs from the nullopt of an unreadable list.
  return 0.0;
}

std::optional<BuyFill> KalshiOrderExecutor::buy(const Signal& signal, double dollars) {
  const std::string side = upper_side(signal.side);
  const Market& market = signal.market;
  // The signal's entry price when positive, else the market's price for the side.
  double price = signal.entry_price > 0.0 ? signal.entry_price
                                          : (side == "YES" ? market.yes_price : market.no_price);
  price = std::max(price, 0.01);
  // The 0.01 floor bounds the division. Example: $5 at 0.37 gives 13.5, truncated to 13 contracts;
  // $0.20 at 0.50 gives 0.4, truncated to 0, raised to 1.
  const long long contracts = std::max(1LL, static_cast<long long>(std::trunc(dollars / price)));

  // No order is sent: the whole count is reported filled, under a made-up id, with no average
  // price.
  if (paper_mode()) {
    const std::string id = "paper-" + std::to_string(unix_ms());
    log_kalshi().info("[PAPER] BUY {} {} @ {} | ${} ({}x) | edge:{} | src:{}", side,
                      q40(market.question), percent(signal.entry_price, 1), fixed(dollars, 2),
                      contracts, signed_percent(signal.edge, 2), signal.source);
    return BuyFill{id, static_cast<double>(contracts), std::nullopt};
  }

  const std::shared_ptr<KalshiClient> client = this->client();
  const std::string& ticker = market.condition_id;
  // Shares held before the order: the baseline a recovery check compares with.
  const std::optional<double> before = held_shares(ticker, side);

  json reply;
  try {
    // Each live buy gets a fresh random client_order_id.
    reply = post_order(*client, ticker, side, true, price, contracts, random_uuid_v4());
  } catch (const std::exception& e) {
    log_kalshi().error("Kalshi order POST raised: {}; checking if fill landed", e.what());
    record_failure(e);
    // Without a baseline, growth cannot be measured, so no fill is claimed.
    if (!before) {
      log_kalshi().warn(
          "[LIVE] BUY {} {}: no position baseline from before the order — not claiming a fill; "
          "reconcile adopts it if one landed",
          side, ticker);
      return std::nullopt;
    }
    try {
      // Waiting kRecoveryWait before re-reading gives a landed order time to show up in the
      // positions.
      sleep_for(kRecoveryWait);
      const auto positions = get_positions();
      if (!positions) return std::nullopt;
      for (const ExchangePosition& p : *positions) {
        if (p.ticker != ticker || p.side != side) continue;
        // Example: a baseline of 10 and now 10 gives no fill; now 14 with 3 contracts asked gives
        // a fill of min(4, 3) = 3.
        if (p.shares <= *before) return std::nullopt;
        health_.record_success(now_seconds());
        log_kalshi().warn("[LIVE] BUY recovered despite POST error: {} {} grew {}→{} contracts",
                          side, ticker, py_number(*before), py_number(p.shares));
        const double grown = std::min(p.shares - *before, static_cast<double>(contracts));
        return BuyFill{"recovered-" + std::to_string(unix_ms()), grown, std::nullopt};
      }
      // No row for this ticker and side means no fill is claimed.
      return std::nullopt;
    } catch (const std::exception& check_error) {
      log_kalshi().error("recovery check after buy-error also failed: {}", check_error.what());
      return std::nullopt;
    }
  }

  const KalshiOrderFill fill = read_order_fill(reply, true);
  // Success is recorded even for zero filled, since the exchange did answer the order.
  health_.record_success(now_seconds());
  if (fill.filled <= 0) {
    log_kalshi().warn("[LIVE] BUY {} {} did not fill (IOC, 0 contracts) — skipping", side,
                      q40(market.question));
    return std::nullopt;
  }
  // When the reply has no order id, one is made from the clock.
  const std::string id =
      !fill.order_id.empty() ? fill.order_id : "live-" + std::to_string(unix_ms());
  const std::string average =
      fill.average_price_text.empty() ? std::string() : " @ " + fill.average_price_text;
  log_kalshi().info("[LIVE] BUY {} {} @ {} | ${} (filled {}/{}x{}) | order:{}", side,
                    q40(market.question), percent(signal.entry_price, 1), fixed(dollars, 2),
                    fill.filled, contracts, average, first_code_points(id, 12));
  // The reported count never exceeds the contracts asked for.
  return BuyFill{id, static_cast<double>(std::min(fill.filled, contracts)), fill.average_price};
}

SellFill KalshiOrderExecutor::sell(const Position& position, double price) {
  // A fresh client_order_id per sell; sell_as lets a caller reuse one.
  return sell_as(position, price, random_uuid_v4());
}

SellFill KalshiOrderExecutor::sell_as(const Position& position, double price,
                                      const std::string& client_order_id) {
  const std::string side = upper_side(position.side);
  if (paper_mode()) {
    // Example: entry 0.40, price 0.55 and 10 shares give $1.50; a cost of 4 gives 37.5%. A zero
    // cost gives 0%.
    const double profit = (price - position.entry_price) * position.shares;
    const double pct = position.cost != 0.0 ? profit / position.cost * 100.0 : 0.0;
    log_kalshi().info("[PAPER] SELL {} {} @ {} | P&L: ${} ({}%)", side, q40(position.question),
                      percent(price, 1), signed_fixed(profit, 2), signed_fixed(pct, 1));
    // A paper sell reports every share sold, with no average price.
    return SellFill{true, position.shares, std::nullopt};
  }

  const std::shared_ptr<KalshiClient> client = this->client();
  // Only the ticker part of the token id names the market.
  const std::string ticker = split_token_id(position.token_id).first;
  const long long count =
      std::max(1LL, static_cast<long long>(std::trunc(std::max(position.shares, 0.0))));
  json reply;
  try {
    reply = post_order(*client, ticker, side, false, price, count, client_order_id);
  } catch (const std::exception& e) {
    log_kalshi().error("Kalshi sell failed: {}", e.what());
    record_failure(e);
    // A default SellFill is returned when the POST throws; the failure is already recorded in
    // health.
    return SellFill{};
  }

  const KalshiOrderFill fill = read_order_fill(reply, true);
  health_.record_success(now_seconds());
  if (fill.filled <= 0) {
    log_kalshi().warn(
        "[LIVE] SELL {} {} @ {} did not fill (IOC, 0/{}) — holding position, will retry", side,
        q40(position.question), percent(price, 1), count);
    return SellFill{};
  }
  if (fill.filled < count) {
    log_kalshi().warn(
        "[LIVE] SELL {} {} @ {} PARTIAL fill ({}/{}) — holding remaining {}x, will retry", side,
        q40(position.question), percent(price, 1), fill.filled, count, count - fill.filled);
    // A partial fill is not marked complete, and reports only the contracts that filled.
    return SellFill{false, static_cast<double>(fill.filled), fill.average_price};
  }
  log_kalshi().info("[LIVE] SELL {} {} @ {} | P&L: ${} (filled {}/{}x)", side,
                    q40(position.question), percent(price, 1),
                    signed_fixed((price - position.entry_price) * position.shares, 2), fill.filled,
                    count);
  // On a full fill the count asked for is reported.
  return SellFill{true, static_cast<double>(count), fill.average_price};
}

// ---- market reads ------------------------------------------------------------------

std::optional<double> KalshiOrderExecutor::get_live_price(const std::string& token_id) {
  // Paper mode answers nothing, and any failed read gives nothing too.
  if (paper_mode()) return std::nullopt;
  const auto [ticker, side] = split_token_id(token_id);
  try {
    // The market read is unsigned.
    const json reply = client()->get("/markets/" + url_encode(ticker));
    return read_live_price(reply, side);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> KalshiOrderExecutor::get_public_result(const std::string& ticker) {
  // No paper check: the public market read works in either mode.
  if (ticker.empty()) return std::nullopt;
  try {
    return read_public_result(client()->get("/markets/" + url_encode(ticker)));
  } catch (const std::exception& e) {
    log_kalshi().debug("Kalshi public result fetch failed for {}: {}", ticker, e.what());
    return std::nullopt;
  }
}

std::optional<KalshiOrderBook> KalshiOrderExecutor::get_orderbook(const std::string& ticker) {
  if (ticker.empty()) return std::nullopt;
  const double began = steady_now();
  double wait = 0.0;
  {
    std::lock_guard guard(book_mutex_);
    const auto cached = book_cache_.find(ticker);
    // A cached book is used while under kBookCacheSeconds old, measured from the start of the call
    // that stored it.
    if (cached != book_cache_.end() && began - cached->second.read_at < kBookCacheSeconds)
      return cached->second.book;
    // Take the next read slot of this executor; sleep outside the lock.
    const double start = std::max(began, book_last_fetch_ + kBookMinGap);
    // Slots are spaced kBookMinGap apart: two calls at the same instant t, with the last fetch
    // well past, get starts t and t + kBookMinGap, and the second sleeps the gap.
    wait = start - began;
    // The slot is reserved before unlocking, so concurrent callers queue behind it.
    book_last_fetch_ = start;
  }
  sleep_for(wait);

  std::optional<KalshiOrderBook> book;
  try {
    const json reply = client()->get("/markets/" + url_encode(ticker) + "/orderbook");
    book = read_order_book(reply);
  } catch (const std::exception& e) {
    std::lock_guard guard(book_mutex_);
    // After a failed read, the next slot is spaced from the time this read ended.
    book_last_fetch_ = std::max(book_last_fetch_, steady_now());
    log_kalshi().debug("Kalshi orderbook fetch failed for {}: {}", ticker, e.what());
    return std::nullopt;
  }
  std::lock_guard guard(book_mutex_);
  // After a successful read, the next slot is likewise spaced from when it ended, not when it
  // started.
  book_last_fetch_ = std::max(book_last_fetch_, steady_now());
  // Only a parsed book is cached; after a failure the next call reads again.
  if (book) book_cache_[ticker] = CachedBook{began, *book};
  return book;
}

std::optional<double> KalshiOrderExecutor::get_fillable_depth(const std::string& ticker,
                                                              const std::string& side,
                                                              double max_price) {
  const auto book = get_orderbook(ticker);
  if (!book) return std::nullopt;
  // upper_side normalises the side before the depth is summed.
  return static_cast<double>(fillable_depth(*book, upper_side(side), max_price));
}

// ---- account reads -----------------------------------------------------------------

std::optional<OrderOutcome> KalshiOrderExecutor::order_outcome(const std::string& ticker,
                                                               const std::string& side,
                                                               const std::string& client_order_id,
                                                               double sent_after) {
  if (paper_mode()) return std::nullopt;
  const std::shared_ptr<KalshiClient> client = this->client();
  try {
    // One minute of slack before the send time. Example: 1000.7 floors to 1000, giving min_ts 940.
    const long long since = static_cast<long long>(std::floor(sent_after)) - 60;
    std::optional<KalshiOrderRow> order;
    each_row(*client, "/portfolio/orders",
             {{"ticker", url_encode(ticker)}, {"min_ts", std::to_string(since)}, {"limit", "200"}},
             "orders", kOrderPageLimit, "the order was not found", [&](const json& row) {
               auto read = read_order_row(row);
               if (read && read->client_order_id == client_order_id) order = std::move(read);
               // The walk stops at the first row whose client_order_id matches.
               return !order;
             });
    OrderOutcome outcome;
    // Not found gives found = false rather than nothing, so callers can tell "looked and absent"
    // from a failed lookup.
    if (!order) return outcome;
    outcome.found = true;
    outcome.filled_contracts = order->filled;
    // With nothing filled, the fills are not read.
    if (order->filled <= 0.0) return outcome;
    double contracts = 0.0;
    double paid = 0.0;
    each_row(*client, "/portfolio/fills",
             {{"order_id", url_encode(order->order_id)}, {"limit", "200"}}, "fills",
             kOrderPageLimit, "the order was not found", [&](const json& row) {
               if (auto fill = read_fill_row(row, upper_side(side)); fill && fill->price) {
                 contracts += fill->contracts;
                 // Fills without a price are skipped. Example: 2 at 0.40 and 3 at 0.45 give 2.15 /
                 // 5 = 0.43 as the average.
                 paid += fill->contracts * *fill->price;
               }
               return true;
             });
    // With no priced fills, the average stays unset.
    if (contracts > 0.0) outcome.average_price = paid / contracts;
    return outcome;
  } catch (const std::exception& e) {
    log_kalshi().warn("Kalshi order lookup failed for {} {}: {}", ticker, client_order_id,
                      e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<MarketFill>> KalshiOrderExecutor::market_fills(const std::string& ticker,
                                                                         const std::string& side,
                                                                         double since) {
  if (paper_mode()) return std::nullopt;
  const std::shared_ptr<KalshiClient> client = this->client();
  const std::string held = upper_side(side);
  try {
    std::vector<MarketFill> fills;
    each_row(*client, "/portfolio/fills",
             {{"ticker", url_encode(ticker)},
              {"min_ts", std::to_string(static_cast<long long>(std::floor(since)))},
              {"limit", "200"}},
             "fills", kOrderPageLimit, "the fills were not read", [&](const json& row) {
               // A fill that does not say which way it went cannot be counted.
               const auto read = read_fill_row(row, held);
               if (!read || read->long_side.empty()) return true;
               // The first field is true when the fill's long side differs from the side held.
               fills.push_back({read->long_side != held, read->contracts, read->price, read->ts});
               return true;
             });
    // A stable sort keeps the exchange's page order among fills with equal timestamps.
    std::stable_sort(fills.begin(), fills.end(),
                     [](const MarketFill& a, const MarketFill& b) { return a.ts < b.ts; });
    return fills;
  } catch (const std::exception& e) {
    log_kalshi().warn("Kalshi /portfolio/fills failed for {}: {}", ticker, e.what());
    return std::nullopt;
  }
}

std::optional<double> KalshiOrderExecutor::get_cash() {
  if (paper_mode()) return std::nullopt;
  try {
    const json reply = client()->get("/portfolio/balance", {}, true);
    // The balance is in cents: 12345 gives 123.45. A missing or non-numeric value gives nothing.
    const auto it = reply.is_object() ? reply.find("balance") : reply.end();
    if (it == reply.end()) return std::nullopt;
    const auto cents = json_number(*it);
    if (!cents) return std::nullopt;
    return *cents / 100.0;
  } catch (const std::exception& e) {
    log_kalshi().warn("Kalshi /portfolio/balance failed: {}", e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<ExchangePosition>> KalshiOrderExecutor::get_positions() {
  if (paper_mode()) return std::nullopt;
  try {
    // The exchange pages positions by cursor. A failed page, or more pages
    // than kPositionPageLimit, makes the whole read answer nothing: a partial
    // list would make the positions past it look gone.
    const std::shared_ptr<KalshiClient> client = this->client();
    // All pages are gathered before any row is read, so a failed page throws before anything is
    // returned.
    json all_rows = json::array();
    std::string cursor;
    for (int page = 0;; ++page) {
      if (page == kPositionPageLimit)
        throw std::runtime_error("more than " + std::to_string(kPositionPageLimit) +
                                 " pages of positions; the list was not read");
      QueryParams params;
      if (!cursor.empty()) params.emplace_back("cursor", url_encode(cursor));
      const json reply = client->get("/portfolio/positions", params, true);
      // Rows come from "market_positions", else "positions".
      if (const json* rows = rows_under(reply, {"market_positions", "positions"}))
        for (const json& row : *rows) all_rows.push_back(row);
      const auto next = reply.is_object() ? reply.find("cursor") : reply.end();
      cursor = next != reply.end() && next->is_string() ? next->get<std::string>() : "";
      if (cursor.empty()) break;
    }
    const json* rows = &all_rows;
    std::vector<ExchangePosition> out;

    // The exchange flag logs the raw sample only once per executor, on the first non-empty read.
    if (!rows->empty() && !positions_dumped_.exchange(true)) {
      json sample = json::array();
      for (std::size_t i = 0; i < rows->size() && i < 3; ++i) sample.push_back((*rows)[i]);
      try {
        log_kalshi().warn("[KALSHI-DEBUG] Raw /portfolio/positions sample (first 3 rows of {}): {}",
                          rows->size(), sample.dump());
      } catch (const std::exception&) {
        log_kalshi().warn("[KALSHI-DEBUG] Raw positions: {}",
                          rows->dump(-1, ' ', false, json::error_handler_t::replace));
      }
    }
    std::size_t open = 0;
    const json* first_open = nullptr;
    for (const json& row : *rows) {
      // A row whose position is zero is a closed position and is not counted as open.
      if (position_of_row(row) == 0.0) continue;
      ++open;
      if (!first_open) first_open = &row;
    }
    // Logged once per executor, at the first read with an open row.
    if (first_open && !open_position_dumped_.exchange(true)) {
      try {
        log_kalshi().warn("[KALSHI-DEBUG] First OPEN position row ({} open total): {}", open,
                          first_open->dump());
      } catch (const std::exception&) {
        log_kalshi().warn("[KALSHI-DEBUG] Open row: {}",
                          first_open->dump(-1, ' ', false, json::error_handler_t::replace));
      }
    }

    for (const json& row : *rows)
      if (auto p = read_position_row(row)) out.push_back(std::move(*p));
    return out;
  } catch (const std::exception& e) {
    log_kalshi().warn("Kalshi /portfolio/positions failed: {}", e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<ExchangeSettlement>> KalshiOrderExecutor::get_settlements(double since) {
  // A zero or negative since means no min_ts filter.
  return get_settlements_paged(since > 0.0 ? std::optional<double>(since) : std::nullopt,
                               kSettlementPageLimit);
}

std::optional<std::vector<ExchangeSettlement>> KalshiOrderExecutor::get_settlements_paged(
    std::optional<double> since, int page_limit) {
  if (paper_mode()) return std::nullopt;
  const std::shared_ptr<KalshiClient> client = this->client();
  std::vector<ExchangeSettlement> out;
  try {
    std::string cursor;
    // Unlike get_positions, reaching page_limit stops quietly and returns what was read so far.
    for (int page = 0; page < page_limit; ++page) {
      QueryParams params{{"limit", "200"}};
      if (!cursor.empty()) params.emplace_back("cursor", url_encode(cursor));
      // min_ts is cut to whole seconds.
      if (since) params.emplace_back("min_ts", std::to_string(static_cast<long long>(*since)));
      const json reply = client->get("/portfolio/settlements", params, true);
      const json* rows = rows_under(reply, {"settlements"});
      // An empty or missing list ends the read.
      if (!rows || rows->empty()) break;
      for (const json& row : *rows)
        if (auto s = read_settlement_row(row)) out.push_back(std::move(*s));
      // The reply is an object here, since rows_under only finds a list inside an object.
      const auto next = reply.find("cursor");
      cursor = next != reply.end() && next->is_string() ? next->get<std::string>() : "";
      if (cursor.empty()) break;
    }
    return out;
  } catch (const std::exception& e) {
    log_kalshi().warn("Kalshi /portfolio/settlements failed: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace quorvane
