#include "engine/venue/polymarket/arbitrage_detector.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/log.h"
#include "engine/venue/polymarket/gamma_format.h"

namespace quorvane::polymarket {

namespace {

using nlohmann::json;

// The YES price of a usable leg: a readable price list of at least two
// entries whose first is a number strictly between 0 and 1, and a condition id.
std::optional<double> leg_price(const json& market) {
  const std::optional<json> prices = gamma::read_list(market, gamma::field::kOutcomePrices);
  if (!prices || prices->size() < 2) return std::nullopt;
  const gamma::NumberField yes = gamma::read_number(&(*prices)[0]);
  if (!yes.is_number() || yes.value <= 0.0 || yes.value >= 1.0) return std::nullopt;
  if (gamma::condition_id(market).empty()) return std::nullopt;
  return yes.value;
}

}  // namespace

ArbitrageDetector::ArbitrageDetector(SharedConfig& config) : config_(config) {}

ArbScanSummary ArbitrageDetector::scan(const RawMarkets& raw) {
  if (raw.empty()) return {};

  // Groups by event key, in order of first appearance.
  std::vector<std::vector<const json*>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (const json& market : raw) {
    if (!market.is_object() || !gamma::order_book_enabled(market)) continue;
    std::string key = gamma::event_key(market);
    if (key.empty()) continue;
    const auto [it, added] = group_of.try_emplace(std::move(key), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(&market);
  }

  const auto config = config_.get();
  const double cost = config->effective_roundtrip_cost;
  const double margin = config->arb_min_edge;

  ArbScanSummary summary;
  summary.groups = static_cast<int>(groups.size());
  for (const auto& members : groups) {
    const int size = static_cast<int>(members.size());
    if (size < MIN_LEGS || size > MAX_LEGS) continue;
    int legs = 0;
    double sum = 0.0;
    for (const json* market : members) {
      if (const auto price = leg_price(*market)) {
        ++legs;
        sum += *price;
      }
    }
    if (legs < MIN_LEGS) continue;
    if (sum < SUM_SANITY_LOW || sum > SUM_SANITY_HIGH) continue;
    if (sum < 1.0 - cost - margin || sum > 1.0 + cost + margin) summary.hits += legs;
  }

  if (summary.hits > 0) {
    log_main().info("[arb] {} arb legs across {} event groups", summary.hits, summary.groups);
  }
  return summary;
}

}  // namespace quorvane::polymarket

namespace quorvane {

std::unique_ptr<ArbitrageScan> make_arbitrage_scan(SharedConfig& config) {
  return std::make_unique<polymarket::ArbitrageDetector>(config);
}

}  // namespace quorvane
