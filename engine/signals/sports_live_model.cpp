/*
 * Runs the sports strategy for each market, records why markets are refused, and serves cached
 * league scoreboards to the strategies. analyze takes one settings snapshot, builds a
 * StrategyContext that names this object as the scoreboard source, and sends the market to the
 * strategy chosen by name. Refusals go through reject, which keeps counts and samples under
 * reject_mutex_ until drain_reject_stats hands them over and resets them. games keeps one cache
 * entry per league key under cache_mutex_, and strategies reach it through the context.
 */
#include "engine/signals/sports_live_model.h"

#include <exception>
#include <utility>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/base/text.h"

namespace quorvane {

SportsLiveModel::SportsLiveModel(SharedConfig& config, std::shared_ptr<LiveProgressSource> progress,
                                 Clock clock)
    : config_(config),
      progress_(std::move(progress)),
      clock_(clock ? std::move(clock) : Clock(now_seconds)) {}

std::optional<Signal> SportsLiveModel::analyze(const Market& market) {
  try {
    // One snapshot per call, so every step of this analysis sees the same settings even if they
    // change meanwhile.
    const std::shared_ptr<const Config> config = config_.get();
    if (!config->sports_enabled) {
      reject("sports_disabled", market.question);
      return std::nullopt;
    }
    const double now = clock_();
    const StrategyContext ctx{*config, *this, progress_.get(), now, local_date_at(now)};

    Verdict<Signal> verdict;
    // market_favorites runs without the gate and keeps state in memory_ across calls; any strategy
    // name other than the four checked here falls through to lognormal.
    if (config->strategy == "market_favorites") {
      verdict = market_favorites(ctx, market, memory_);
    } else {
      const Verdict<GateMatch> gate = gate_and_match(ctx, market);
      if (!gate) {
        reject(gate.reason, market.question);
        return std::nullopt;
      }
      if (config->strategy == "simple_favorites") {
        verdict = simple_favorites(ctx, market, *gate.value);
      } else if (config->strategy == "simple_underdogs") {
        verdict = simple_underdogs(ctx, market, *gate.value);
      } else {
        verdict = lognormal(ctx, market, *gate.value);
      }
    }
    if (!verdict) reject(verdict.reason, market.question);
    return std::move(verdict.value);
  } catch (const std::exception& e) {
    log_main().debug("[sports] analysis of {} failed: {}", market.condition_id, e.what());
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

void SportsLiveModel::reject(const std::string& reason, const std::string& question) {
  std::lock_guard guard(reject_mutex_);
  // emplace keeps the existing index for a repeated reason, so counts stays in first-seen order
  // with map lookup instead of a linear search.
  auto [at, added] = count_index_.emplace(reason, rejects_.counts.size());
  if (added) {
    rejects_.counts.emplace_back(reason, 1);
  } else {
    ++rejects_.counts[at->second].second;
  }
  // A refusal without a question is counted but gives no sample.
  if (question.empty()) return;
  auto [sample_at, sample_added] = sample_index_.emplace(reason, rejects_.samples.size());
  if (sample_added) rejects_.samples.emplace_back(reason, std::vector<std::string>{});
  std::vector<std::string>& samples = rejects_.samples[sample_at->second].second;
  if (samples.size() < kSamplesPerReason)
    samples.push_back(first_code_points(question, kSampleLength));
}

RejectStats SportsLiveModel::drain_reject_stats() {
  std::lock_guard guard(reject_mutex_);
  // The index maps are cleared with the lists, because indices into the old vectors would be wrong
  // for the fresh empty ones.
  RejectStats out = std::move(rejects_);
  rejects_ = RejectStats{};
  count_index_.clear();
  sample_index_.clear();
  return out;
}

std::vector<std::string> SportsLiveModel::enabled_sports() const {
  const std::shared_ptr<const Config> config = config_.get();
  std::vector<std::string> keys;
  for (const LeagueRow& league : league_table())
    if (!config->sports_disabled.count(league.key)) keys.emplace_back(league.key);
  return keys;
}

GameList SportsLiveModel::games(const LeagueRow& league) {
  const double now = clock_();
  {
    std::lock_guard guard(cache_mutex_);
    auto it = cache_.find(league.key);
    // Entry fetched at 100.0: at 104.9 it is reused, at 105.0 it is read again.
    if (it != cache_.end() && now - it->second.fetched_at < kScoreboardTtl) return it->second.games;
  }

  // The cache lock is released before the request, so two callers missing the same league may both
  // fetch it; the later write wins.
  const std::string url = config_.get()->espn_host + "/" + league.path;
  const HttpResult response = http_.get(url, kScoreboardTimeout);
  std::string error = response.failure();
  std::optional<std::vector<LiveGame>> parsed;
  if (error.empty()) parsed = parse_scoreboard(league.key, response.body, &error);
  if (!parsed) {
    log_main().warn("[sports] {} scoreboard fetch failed: {}", league.key, error);
    // A failure is not cached, so the next call retries at once.
    return std::make_shared<const std::vector<LiveGame>>();
  }

  GameList games = std::make_shared<const std::vector<LiveGame>>(std::move(*parsed));
  std::lock_guard guard(cache_mutex_);
  // fetched_at is the time taken before the request, so the entry's age includes the read itself.
  cache_[league.key] = CacheEntry{games, now};
  return games;
}

}  // namespace quorvane
