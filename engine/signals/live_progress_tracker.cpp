/*
 * Answers progress questions for combat, tennis and cricket markets by fetching ESPN, SofaScore
 * and exchange feeds through one FeedFetcher, parsing each feed's answers into a board kept in a
 * Memo, and matching the market's names against that board. progress_with_reason is the entry
 * point: it refuses other categories, extracts the names, routes to the category's handler and
 * turns any exception into a "feed_error(...)" reason. Tennis tries ESPN, then the exchange's feed
 * by ticker, then SofaScore, stopping at the first figure. A board is rebuilt only when the
 * fetched answers differ from those it was built from.
 */
#include "engine/signals/live_progress_tracker.h"

#include <exception>
#include <utility>

#include "engine/model/json.h"
#include "engine/signals/progress_error.h"

namespace quorvane {

namespace {

constexpr const char* kEspnAtp = "/apis/site/v2/sports/tennis/atp/scoreboard";
constexpr const char* kEspnWta = "/apis/site/v2/sports/tennis/wta/scoreboard";
constexpr const char* kEspnMma = "/apis/site/v2/sports/mma/ufc/scoreboard";
constexpr const char* kEspnCricket = "/apis/site/v2/sports/cricket/{}/scoreboard";
constexpr const char* kSofascoreLive = "/api/v1/sport/tennis/events/live";

// Environment hosts replace the given ones only when all three addresses are empty; one set
// address keeps the others as given, even if empty.
LiveProgressTracker::Options with_defaults(LiveProgressTracker::Options options) {
  if (options.hosts.espn.empty() && options.hosts.sofascore_api.empty() &&
      options.hosts.sofascore_web.empty())
    options.hosts = feed_hosts_from_environment();
  return options;
}

std::string cricket_path(int league) {
  std::string path = kEspnCricket;
  // Replaces the single "{}" with the league number, so 8048 gives ".../cricket/8048/scoreboard".
  path.replace(path.find("{}"), 2, std::to_string(league));
  return path;
}

// The match's figure when it is the one live match, else nothing.
std::optional<double> live_figure(const FeedMatch* match) {
  // A match that is found but not live gives nothing here, unlike combat, which reports its state.
  if (match == nullptr || !match->live) return std::nullopt;
  return match->progress;
}

}  // namespace

LiveProgressTracker::LiveProgressTracker() : LiveProgressTracker(Options{}) {}

// fetcher_ is declared before kalshi_, so it is built first; kalshi_ keeps a reference to it.
LiveProgressTracker::LiveProgressTracker(Options options)
    : fetcher_(with_defaults(options).hosts, options.clock),
      kalshi_(fetcher_, std::move(options.kalshi_get)) {}

LiveProgressTracker::~LiveProgressTracker() = default;

std::string LiveProgressTracker::espn_url(const std::string& path) const {
  return fetcher_.hosts().espn + path;
}

std::vector<std::string> LiveProgressTracker::sofascore_urls() const {
  return {fetcher_.hosts().sofascore_api + kSofascoreLive,
          fetcher_.hosts().sofascore_web + kSofascoreLive};
}

ProgressReading LiveProgressTracker::progress_with_reason(const std::string& category,
                                                          const std::string& question,
                                                          const std::string& ticker) {
  // Checked before any parsing, so an unknown category never reaches a feed; past this point the
  // category is one of exactly three, so the last branch below is cricket.
  if (!sports().count(category)) return {std::nullopt, "unsupported_category"};
  try {
    const MarketNames names = market_names(question, ticker);
    if (category == "combat") return combat(names);
    if (category == "tennis") {
      if (auto figure = tennis(names, ticker)) return {figure, ""};
      // The reason comes from the fetcher's record under "tennis", the key the SofaScore fetch
      // uses.
      return {std::nullopt, fetcher_.why_none("tennis")};
    }
    if (auto figure = cricket(names)) return {figure, ""};
    return {std::nullopt, fetcher_.why_none("cricket")};
  } catch (...) {
    const std::string kind = current_error_kind();
    std::string what = "unknown error";
    // Rethrowing inside a nested try recovers the message of a standard exception; anything else
    // keeps "unknown error".
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // The warning is guarded too, so a failing warning cannot let an exception out of this method.
    try {
      fetcher_.warn(category, "progress error " + kind + ": " + what);
    } catch (...) {
    }
    return {std::nullopt, "feed_error(" + kind + ")"};
  }
}

const FeedBoard& LiveProgressTracker::board(
    Memo& memo, std::vector<FeedFetcher::Data> sources,
    const std::function<FeedBoard(const std::vector<const ReadJson*>&)>& build) {
  // Answers are compared with those the board was built from, so while the fetcher returns the
  // same answers the parsed board is reused. Empty answers are left out of the build, so `docs`
  // can be shorter than `sources`.
  if (sources != memo.sources) {
    std::vector<const ReadJson*> docs;
    for (const auto& s : sources)
      if (s) docs.push_back(s.get());
    memo.board = build(docs);
    memo.sources = std::move(sources);
  }
  // The reference lives in the memo and stays valid until the next call on that memo.
  return memo.board;
}

std::optional<double> LiveProgressTracker::tennis(const MarketNames& names,
                                                  const std::string& ticker) {
  if (auto figure = tennis_espn(names)) return figure;
  if (auto figure = kalshi_.progress(ticker)) return figure;
  return tennis_sofascore(names);
}

std::optional<double> LiveProgressTracker::tennis_espn(const MarketNames& names) {
  std::vector<FeedFetcher::Data> sources = {fetcher_.fetch("tennis_atp", {espn_url(kEspnAtp)}),
                                            fetcher_.fetch("tennis_wta", {espn_url(kEspnWta)})};
  // Either tour alone is enough to build a board; only when both fetches fail is there no figure.
  if (!sources[0] && !sources[1]) return std::nullopt;
  const FeedBoard& b = board(espn_tennis_, std::move(sources), espn_tennis_board);
  return live_figure(unique_match(b, names));
}

std::optional<double> LiveProgressTracker::tennis_sofascore(const MarketNames& names) {
  // Both SofaScore addresses go to a single fetch under one key.
  FeedFetcher::Data data = fetcher_.fetch("tennis", sofascore_urls());
  if (!data) return std::nullopt;
  const FeedBoard& b = board(sofascore_, {data}, [](const std::vector<const ReadJson*>& docs) {
    return docs.empty() ? FeedBoard{} : sofascore_tennis_board(*docs.front());
  });
  return live_figure(unique_match(b, names));
}

ProgressReading LiveProgressTracker::combat(const MarketNames& names) {
  FeedFetcher::Data data = fetcher_.fetch("combat", {espn_url(kEspnMma)});
  if (!data) return {std::nullopt, "feed_down"};
  const FeedBoard& b = board(mma_, {data}, [](const std::vector<const ReadJson*>& docs) {
    return docs.empty() ? FeedBoard{} : mma_board(*docs.front());
  });
  const auto found = matching(b, names, 2);
  // Combat alone names why it gives no figure: no match, several matches, a match not live (its
  // state, or "unknown"), or an error recorded on the match.
  if (found.empty()) return {std::nullopt, "no_feed_match"};
  if (found.size() > 1) return {std::nullopt, "ambiguous_feed_match"};
  const FeedMatch& m = *found.front();
  if (!m.live) return {std::nullopt, "feed_state(" + (m.state.empty() ? "unknown" : m.state) + ")"};
  if (!m.error_kind.empty()) return {std::nullopt, "feed_error(" + m.error_kind + ")"};
  return {m.progress, ""};
}

std::optional<double> LiveProgressTracker::cricket(const MarketNames& names) {
  std::vector<FeedFetcher::Data> sources;
  bool any = false;
  // All five leagues are fetched every time, each under its own key "cricket_<number>"; one
  // answering league is enough to build the board.
  for (int league : kEspnCricketLeagues) {
    sources.push_back(
        fetcher_.fetch("cricket_" + std::to_string(league), {espn_url(cricket_path(league))}));
    any = any || sources.back();
  }
  if (!any) return std::nullopt;
  const FeedBoard& b = board(cricket_, std::move(sources), cricket_board);
  return live_figure(unique_match(b, names));
}

}  // namespace quorvane
