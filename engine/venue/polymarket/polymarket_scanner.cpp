/*
 * Fetches the open-market list over HTTP, keeps every row unchanged as the raw list, and turns
 * each row into a Market through read_row. read_row checks the row's shape first, then its
 * numbers, then the config filters, and returns a kept market, a silent skip or a bad number.
 * warned_ lives as long as the scanner, so a market with a bad number is warned about once across
 * all fetches. Each fetch takes one config snapshot and uses it for the URL and every row.
 */
#include "engine/venue/polymarket/polymarket_scanner.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "engine/base/http_client.h"
#include "engine/base/log.h"
#include "engine/venue/polymarket/gamma_format.h"

namespace quorvane::polymarket {

namespace {

using nlohmann::json;
namespace field = gamma::field;

// A row that carries a value that should be a number but is not.
struct BadNumber {
  std::string condition_id;
  // Always one of the gamma::field constants, which are static strings, so the pointer stays
  // valid.
  const char* field;
};

// A kept market, a row skipped silently, or a bad number.
using RowResult = std::variant<Market, std::monostate, BadNumber>;

RowResult read_row(const json& row, const Config& config) {
  // Non-object rows and rows whose order-book flag is not JSON true are dropped without a word.
  if (!row.is_object() || !gamma::order_book_enabled(row)) return std::monostate{};

  const std::optional<json> prices = gamma::read_list(row, field::kOutcomePrices);
  // Unparseable list text or fewer than two entries skips the row; entries past the second are
  // ignored.
  if (!prices || prices->size() < 2) return std::monostate{};
  const std::optional<json> tokens = gamma::read_list(row, field::kClobTokenIds);
  if (!tokens || tokens->size() < 2) return std::monostate{};
  // The first token is YES and the second NO; a float, boolean or other shape skips the row.
  const std::optional<std::string> token_yes = gamma::token_id_text((*tokens)[0]);
  const std::optional<std::string> token_no = gamma::token_id_text((*tokens)[1]);
  if (!token_yes || !token_no) return std::monostate{};

  const gamma::NumberField yes = gamma::read_number(&(*prices)[0]);
  const gamma::NumberField no = gamma::read_number(&(*prices)[1]);
  const gamma::NumberField volume = gamma::read_number(row, field::kVolume24h);
  const char* liquidity_field = field::kLiquidityClob;
  gamma::NumberField liquidity = gamma::read_number(row, field::kLiquidityClob);
  // The fallback is taken only when "liquidityClob" is absent or null; a non-numeric
  // "liquidityClob" stays and is reported below under that name.
  if (liquidity.missing()) {
    liquidity_field = field::kLiquidity;
    liquidity = gamma::read_number(row, field::kLiquidity);
  }

  const std::pair<const gamma::NumberField*, const char*> numbers[] = {
      {&yes, field::kOutcomePrices},
      {&no, field::kOutcomePrices},
      {&volume, field::kVolume24h},
      {&liquidity, liquidity_field}};
  // Checked in order, yes, no, volume, liquidity; the first bad one is named, and both prices
  // report "outcomePrices".
  for (const auto& [number, name] : numbers) {
    if (number->state == gamma::NumberField::State::kNotANumber) {
      return BadNumber{gamma::condition_id(row), name};
    }
  }
  // A price that is null cannot be traded.
  if (yes.missing() || no.missing()) return std::monostate{};

  // A missing volume or liquidity reads 0.0 here, so it passes only when the minimum is 0 or less.
  // The YES bounds are inclusive; the NO price is not range-checked.
  if (volume.value < config.min_volume_24h || liquidity.value < config.min_liquidity ||
      yes.value < MarketScanner::kMinYesPrice || yes.value > MarketScanner::kMaxYesPrice) {
    return std::monostate{};
  }

  Market m;
  m.condition_id = gamma::condition_id(row);
  m.question = gamma::first_text(row, {field::kQuestion});
  // An absent or empty question becomes "Unknown".
  if (m.question.empty()) m.question = "Unknown";
  m.token_id_yes = *token_yes;
  m.token_id_no = *token_no;
  m.yes_price = yes.value;
  m.no_price = no.value;
  m.volume_24h = volume.value;
  m.liquidity = liquidity.value;
  m.end_date = gamma::first_text(row, {field::kEndDate});
  m.category = gamma::first_text(row, {field::kGroupItemTitle});
  m.event_slug = gamma::event_key(row);
  m.active = true;
  m.yes_bid = 0.0;
  m.no_bid = 0.0;
  return m;
}

}  // namespace

MarketScanner::MarketScanner(SharedConfig& config) : config_(config) {}

MarketScanner::~MarketScanner() = default;

MarketScan MarketScanner::fetch(int limit) {
  // One snapshot per fetch, so a config change during the loop cannot mix two settings.
  const auto config = config_.get();
  // Made on first use and kept, so later fetches reuse it.
  if (!http_) http_ = std::make_unique<HttpClient>();

  const HttpResult reply =
      http_->get(gamma::markets_url(config->gamma_host, limit), kTimeoutSeconds);
  if (!reply.ok()) {
    log_main().error("Gamma fetch failed: {}", reply.failure());
    // An empty MarketScan: both lists empty, as the contract asks.
    return {};
  }
  json doc;
  try {
    // json::parse throws on text that is not JSON; that is caught and logged below.
    doc = json::parse(reply.body);
  } catch (const json::exception& e) {
    log_main().error("Gamma fetch failed: the reply is not JSON: {}", e.what());
    return {};
  }
  // An object reply (an error body, for instance) is rejected by its type name.
  if (!doc.is_array()) {
    log_main().error("Gamma fetch failed: the reply is a JSON {}, not a list of markets",
                     doc.type_name());
    return {};
  }

  MarketScan scan;
  scan.raw.reserve(doc.size());
  // Rows are moved into raw, so doc is left holding moved-from values and is not read again.
  for (json& row : doc) scan.raw.push_back(std::move(row));

  for (const json& row : scan.raw) {
    RowResult result = read_row(row, *config);
    if (auto* market = std::get_if<Market>(&result)) {
      scan.markets.push_back(std::move(*market));
    } else if (const auto* bad = std::get_if<BadNumber>(&result)) {
      // insert reports true only the first time. Markets with no condition id all share the key
      // "", so only the first of them is warned about.
      if (warned_.insert(bad->condition_id).second) {
        log_main().warn("Skipped market {}: {} is not a number", bad->condition_id, bad->field);
      }
    }
  }
  log_main().info("Fetched {} tradeable markets ({} raw)", scan.markets.size(), scan.raw.size());
  return scan;
}

}  // namespace quorvane::polymarket
