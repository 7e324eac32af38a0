/*
 * Adapts the arbitrage scan and the sports model to the SignalSource interface, and turns a tick's
 * refusal counts into log lines. The model is consulted only through analyze and drained only
 * through drain_reject_stats.
 */
#include "engine/signals/signal_engine.h"

#include <algorithm>
#include <utility>

#include "engine/base/log.h"
#include "engine/base/text.h"

namespace quorvane {

SignalEngine::SignalEngine(SharedConfig& config, std::shared_ptr<LiveProgressSource> progress)
    : config_(config),
      arbitrage_(make_arbitrage_scan(config)),
      model_(config, std::move(progress)) {}

void SignalEngine::prepare(const RawMarkets& raw) { arbitrage_->scan(raw); }

std::optional<Signal> SignalEngine::analyze(const Market& market) {
  // The setting is read at each call, so switching it takes effect on the next market; while it is
  // off the model is not called and counts no refusals.
  if (!config_.get()->require_real_edge) return std::nullopt;
  return model_.analyze(market);
}

RejectStats SignalEngine::drain_reject_stats() { return model_.drain_reject_stats(); }

std::vector<std::string> reject_summary_lines(const RejectStats& stats) {
  if (stats.counts.empty()) return {};
  long future_games = 0;
  std::vector<std::pair<std::string, int>> others;
  for (const auto& [reason, count] : stats.counts) {
    // Every reason with this prefix is folded into one total and left out of the sample lines. For
    // example, future_game_a=5 and future_game_b=2 show as "future_game*=7".
    if (starts_with(reason, "future_game")) {
      future_games += count;
    } else {
      others.emplace_back(reason, count);
    }
  }
  // Stable sort keeps first-seen order among reasons with equal counts.
  std::stable_sort(others.begin(), others.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  std::string line = "  sports reject: ";
  bool first = true;
  auto add = [&](const std::string& entry) {
    if (!first) line += ", ";
    line += entry;
    first = false;
  };
  // The folded future_game total is always listed first, whatever its count.
  if (future_games != 0) add("future_game*=" + std::to_string(future_games));
  for (const auto& [reason, count] : others) add(reason + "=" + std::to_string(count));

  std::vector<std::string> lines{line};
  // Samples are kept in a separate list, so each of the top three reasons is looked up by name;
  // only its first sample is printed.
  for (std::size_t i = 0; i < others.size() && i < 3; ++i) {
    const std::string& reason = others[i].first;
    auto it = std::find_if(stats.samples.begin(), stats.samples.end(),
                           [&](const auto& s) { return s.first == reason; });
    if (it != stats.samples.end() && !it->second.empty())
      lines.push_back("    [" + reason + "] e.g.  " + it->second.front());
  }
  return lines;
}

void log_reject_stats(const RejectStats& stats) {
  for (const std::string& line : reject_summary_lines(stats)) log_main().info("{}", line);
}

}  // namespace quorvane
