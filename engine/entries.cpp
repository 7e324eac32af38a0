// The second half of a tick: the entry gates, the candidate filters and
// ranking, sizing, and at most three orders (one per game), each booked and
// written to the booking journal before the next order, all synced together
// at the half's end; then the tick's statistics lines and the closing state
// write, which commits the tick's rows and folds the journal in. While a
// booking or the state file cannot be written, nothing is bought.
//
// Locking: ledger reads and changes hold ledger_mutex(); the signal source,
// cash and depth reads and the buy itself run with it released.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/base/text_index.h"
#include "engine/files/signal_logger.h"
#include "engine/model/categories.h"
#include "engine/signals/signal_engine.h"
#include "engine/tick_math.h"
#include "engine/veltrix.h"

namespace quorvane {

constexpr std::size_t kBlockSampleLength = 60;  // code points

// Hashes texts and views of texts alike, so that a map of texts is searched
// with a view, without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Why candidates were turned down this tick: a count per reason and the first
// question seen for it, in first-seen order.
class EntryBlocks {
 public:
  void block(std::string_view reason, const std::string& question) {
    auto it = index_.find(reason);
    if (it == index_.end()) {
      it = index_.emplace(std::string(reason), entries_.size()).first;
      entries_.push_back({std::string(reason), 0, {}});
    }
    Entry& e = entries_[it->second];
    e.count += 1;
    if (e.sample.empty() && !question.empty()) {
      e.sample = first_code_points(question, kBlockSampleLength);
    }
  }

  // "  entry block: reason=n, ..." by count (ties in first-seen order), then
  // a sample line for each of the first three reasons that has one.
  std::vector<std::string> lines() const {
    if (entries_.empty()) return {};
    std::vector<const Entry*> order;
    for (const Entry& e : entries_) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->count > b->count; });
    std::string head = "  entry block: ";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) head += ", ";
      head += order[i]->reason + "=" + std::to_string(order[i]->count);
    }
    std::vector<std::string> out{head};
    for (std::size_t i = 0; i < order.size() && i < 3; ++i) {
      if (!order[i]->sample.empty()) {
        out.push_back("    [" + order[i]->reason + "] e.g.  " + order[i]->sample);
      }
    }
    return out;
  }

 private:
  struct Entry {
    std::string reason;
    int count;
    std::string sample;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

// The markets and games held when the tick's entries begin.
struct EntryHeld {
  TextIndex markets;
  TextIndex games;
};

// A scanned market's game and what bars it from an entry.
struct EntryBar {
  std::string_view game;
  double cooldown_until = 0.0;  // no entry before
  int entries = 0;              // made on its game so far
};

// What the tick's buys know of the venue, read once per tick.
struct EntryMode {
  bool paper = false;
  bool charge_fee = false;  // paper with realistic fills: the entry fee is booked
  bool reads_cash = false;  // the venue reports its cash
};

// The ledger's money, read with the caps that let a candidate through.
struct EntryFunds {
  double balance = 0.0;
  double deployed = 0.0;  // cost of the open positions
  double bank = 0.0;
};

// One candidate's order: dollars booked, dollars sent and, on paper, the
// contracts the balance affords.
struct EntrySize {
  double size = 0.0;
  double order_dollars = 0.0;
  double paper_shares = 0.0;
};

namespace {

constexpr int kMaxBuysPerTick = 3;

// Whether the order book can fill `size` dollars of `signal`. Passes when the
// gate is off, the venue reads no depth, or the book cannot be read.
bool liquidity_ok(VenueExecutor& executor, const Config& config, const Signal& signal,
                  double size) {
  if (!config.liquidity_gate_enabled || !executor.offers(VenueOp::kFillableDepth)) return true;
  const long long want = liquidity_want(size, signal.entry_price);
  const long long need = liquidity_need(want, config.liquidity_min_depth_ratio);
  std::optional<double> depth;
  try {
    depth = executor.get_fillable_depth(signal.market.condition_id, signal.side,
                                        signal.entry_price + config.liquidity_price_tolerance);
  } catch (const std::exception& e) {
    log_main().debug("[liquidity] depth check errored ({}) — allowing", e.what());
    return true;
  }
  if (!depth) {
    log_main().info("[liquidity] book unreadable — allowing (fail-open)");
    return true;
  }
  const bool ok = *depth >= static_cast<double>(need);
  log_main().info("[liquidity] {} {} want~{} need~{} book={} -> {}",
                  first_code_points(signal.market.question, 38), signal.side, want, need,
                  py_number(*depth), ok ? "OK" : "THIN — skip");
  return ok;
}

bool is_enterable_confidence(const std::string& confidence) {
  return confidence == "HIGH" || confidence == "MED";
}

}  // namespace

void Veltrix::run_entries(double now, const std::vector<Market>& markets) {
  const auto cfg = config_.get();
  if (paused_) {
    log_main().info("  paused: skipping entries (TP/SL on open positions still active)");
    write_state();
    return;
  }
  if (bookings_down()) {
    write_state();  // holds what waits, and tells whether the disk allows again
    if (bookings_down()) {
      log_main().info("  bookings cannot be written: skipping entries (exits still active)");
      return;
    }
  }
  const std::optional<EntryHeld> held = entry_gates(*cfg);
  if (!held) return;

  EntryBlocks blocks;
  const std::vector<Signal> candidates = entry_candidates(now, markets, *cfg, *held, blocks);

  const bool paper = executor_->paper_mode();
  const EntryMode mode{paper, paper && cfg->paper_realistic_fills,
                       executor_->offers(VenueOp::kCash)};
  int buys = 0;
  std::unordered_set<std::string> opened_games;
  for (const Signal& signal : candidates) {
    if (stopping_) break;        // no new order once a stop was asked for
    if (bookings_down()) break;  // nor one that could not be made durable
    EntryFunds funds;
    {
      std::lock_guard guard(ledger_mutex_);
      if (buys >= kMaxBuysPerTick ||
          static_cast<long long>(state_.positions.size()) >= cfg->max_positions ||
          state_.balance < cfg->min_position_size) {
        break;
      }
      funds = {state_.balance, state_.position_cost(), state_.bank};
    }
    const std::string game = game_key(signal.market.condition_id);
    if (opened_games.count(game) != 0) {
      blocks.block("game_already_opened_this_tick", signal.market.question);
      continue;
    }
    EntrySize size;
    const EntryStep sized = size_entry(*cfg, mode, funds, signal, blocks, size);
    if (sized == EntryStep::kStop) break;
    if (sized == EntryStep::kSkip) continue;

    const SignalRow signal_row = logger_->log_signal_row(signal, true, size.size);
    log_main().info("[signal] FIRE {} {} {} @ {} edge={} size=${}", signal.confidence, signal.side,
                    first_code_points(signal.market.question, 55), fixed(signal.entry_price, 2),
                    signed_fixed(signal.edge, 3), fixed(size.size, 2));
    // A live order's entered signal is on disk before the exchange sees the
    // order, so that reconciliation can adopt what it filled after a crash.
    if (!mode.paper) logger_->commit();
    const std::optional<BuyFill> fill = executor_->buy(signal, size.order_dollars);
    if (!fill) {
      log_main().warn("[signal] BUY FAILED for {} (the executor's buy returned nothing)",
                      first_code_points(signal.market.question, 55));
      blocks.block("buy_failed", signal.market.question);
      if (mode.reads_cash) {
        if (const auto cash = executor_->get_cash(); cash && *cash < size.size) {
          log_main().warn("[signal] aborting cycle — Kalshi cash ${} < requested size ${}",
                          fixed(*cash, 2), fixed(size.size, 2));
          break;
        }
      }
      continue;
    }
    book_entry(now, mode, signal, signal_row, size, *fill);
    opened_games.insert(game);
    buys += 1;
  }

  // One sync for the half's buys; their rows commit with the state write.
  end_phase();

  // Statistics of the tick.
  try {
    log_reject_stats(signals_->drain_reject_stats());
  } catch (const std::exception&) {
  }
  for (const std::string& line : blocks.lines()) log_main().info("{}", line);
  log_main().info("  candidates: {} (buys this tick: {})", candidates.size(), buys);
  write_state();
}

std::optional<EntryHeld> Veltrix::entry_gates(const Config& cfg) {
  std::lock_guard guard(ledger_mutex_);
  if (state_.balance <= cfg.min_position_size) return std::nullopt;
  if (static_cast<long long>(state_.positions.size()) >= cfg.max_positions) return std::nullopt;
  EntryHeld held;
  for (const Position& p : state_.positions) {
    held.markets.add(p.market_id);
    held.games.add(game_key_view(p.market_id));
  }
  return held;
}

std::vector<Signal> Veltrix::entry_candidates(double now, const std::vector<Market>& markets,
                                              const Config& cfg, const EntryHeld& held,
                                              EntryBlocks& blocks) {
  // Each market's game, the end of its cooldown and its game's entries so far,
  // read under one hold of the ledger (only this thread's bookings change them).
  std::vector<EntryBar> bars(markets.size());
  for (std::size_t i = 0; i < markets.size(); ++i) {
    bars[i].game = game_key_view(markets[i].condition_id);
  }
  {
    std::lock_guard guard(ledger_mutex_);
    const auto& cooldowns = state_.cooldowns;
    const auto& entries = state_.entries_by_market;
    if (!cooldowns.empty() || !entries.empty()) {
      for (std::size_t i = 0; i < markets.size(); ++i) {
        EntryBar& bar = bars[i];
        if (auto c = cooldowns.find(markets[i].condition_id); c != cooldowns.end()) {
          bar.cooldown_until = c->second;
        }
        if (auto e = entries.find(bar.game); e != entries.end()) bar.entries = e->second;
      }
    }
  }

  std::vector<Signal> candidates;
  const bool lognormal = uses_price_band(cfg);
  for (std::size_t i = 0; i < markets.size(); ++i) {
    const Market& m = markets[i];
    const EntryBar& bar = bars[i];
    if (held.markets.contains(m.condition_id)) {
      blocks.block("already_held", m.question);
      continue;
    }
    if (held.games.contains(bar.game)) {
      blocks.block("game_already_held", m.question);
      continue;
    }
    if (now < bar.cooldown_until) {
      blocks.block("cooldown", m.question);
      continue;
    }
    if (bar.entries >= cfg.max_entries_per_market) {
      blocks.block("entry_cap", m.question);
      continue;
    }

    std::optional<Signal> signal = signals_->analyze(m);
    if (!signal) continue;
    const std::string& question = signal->market.question;
    if (!is_enterable_confidence(signal->confidence)) {
      blocks.block("conf=" + signal->confidence, question);
      continue;
    }
    if (cfg.skip_tie_markets && is_tie_question(question)) {
      blocks.block("tie_text", question);
      continue;
    }
    if (cfg.skip_tie_markets && std::fabs(signal->fair_price - 0.5) < cfg.tie_fair_band) {
      blocks.block("tie_fair", question);
      continue;
    }
    if (lognormal) {
      if (signal->entry_price < cfg.min_entry_price || signal->entry_price > cfg.max_entry_price) {
        blocks.block("price_band(p=" + fixed(signal->entry_price, 2) + ")", question);
        continue;
      }
      if (signal->fair_price > cfg.max_fair_price) {
        auto clipped = clip_fair(*signal, cfg);
        if (!clipped) {
          blocks.block("fair_clipped_no_edge", question);
          continue;
        }
        signal = std::move(clipped);
      }
    }
    candidates.push_back(std::move(*signal));
  }

  // Highest score first; equal scores keep their scan order. Their places are
  // sorted, so that each candidate moves once.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].score > candidates[b].score;
  });
  std::vector<Signal> ranked;
  ranked.reserve(candidates.size());
  for (const std::size_t i : order) ranked.push_back(std::move(candidates[i]));
  return ranked;
}

Veltrix::EntryStep Veltrix::size_entry(const Config& cfg, const EntryMode& mode,
                                       const EntryFunds& funds, const Signal& signal,
                                       EntryBlocks& blocks, EntrySize& out) {
  const std::string& question = signal.market.question;
  const double balance = funds.balance;
  const double deployed = funds.deployed;
  const double bank = funds.bank;

  double headroom = std::numeric_limits<double>::infinity();
  if (cfg.max_deployed > 0.0) {
    if (deployed >= cfg.max_deployed) {
      blocks.block("max_deployed_reached", question);
      return EntryStep::kStop;
    }
    headroom = cfg.max_deployed - deployed;
  }
  if (mode.reads_cash) {
    if (const auto cash = executor_->get_cash()) {
      const double usable = *cash - bank;
      if (usable < cfg.min_position_size) {
        blocks.block(bank > 0.0 ? "harvest_floor_protected" : "kalshi_cash_depleted", question);
        return EntryStep::kStop;
      }
      headroom = std::min(headroom, usable);
    }
  }

  const bool paper = mode.paper;
  double size = std::min({strategy_size(cfg, signal, balance), balance, headroom});
  // On paper the contracts bought, with the entry fee, must fit the balance.
  double paper_shares = 0.0;
  double order_dollars = size;
  if (paper) {
    paper_shares = affordable_contracts(size, signal.entry_price, balance, mode.charge_fee);
    if (paper_shares < contracts_for(size, signal.entry_price)) {
      size = paper_shares * signal.entry_price;
      order_dollars = size + signal.entry_price * 1e-9;  // the executor counts the same
    }
  }
  if (size < cfg.min_position_size || (paper && paper_shares < 1.0)) {
    logger_->log_signal(signal, false, 0.0);
    blocks.block("size_too_small", question);
    return EntryStep::kSkip;
  }
  if (!liquidity_ok(*executor_, cfg, signal, size)) {
    logger_->log_signal(signal, false, 0.0);
    blocks.block("thin_book", question);
    return EntryStep::kSkip;
  }
  out = {size, order_dollars, paper_shares};
  return EntryStep::kBuy;
}

void Veltrix::book_entry(double now, const EntryMode& mode, const Signal& signal,
                         const SignalRow& signal_row, const EntrySize& size, const BuyFill& fill) {
  const long long signal_id = signal_row.id;
  // Book what was bought: on paper the whole order, live only the filled part.
  double shares = size.paper_shares;
  double price = signal.entry_price;
  if (!mode.paper) {
    shares = fill.filled_contracts > 0.0 ? fill.filled_contracts
                                         : contracts_for(size.size, signal.entry_price);
    if (fill.average_price && *fill.average_price > 0.0) price = *fill.average_price;
  }
  const std::string& question = signal.market.question;
  Position position;
  position.market_id = signal.market.condition_id;
  position.question = question;
  position.token_id = signal.side == "YES" ? signal.market.token_id_yes : signal.market.token_id_no;
  position.side = signal.side;
  position.entry_price = price;
  position.shares = shares;
  position.cost = shares * price;
  position.entry_time = now;
  position.order_id = fill.order_id;
  position.source = signal.source;
  position.fair_price = signal.fair_price;
  position.signal_id = signal_id;
  position.last_seen_ts = now;
  position.entry_fee = mode.charge_fee ? kalshi_taker_fee(shares, price) : 0.0;

  // The fill row exists before the position shows, so a manual close finds it.
  try {
    logger_->log_open(signal_id, now);
  } catch (const std::exception& e) {
    log_main().warn("[signal] log_open failed for {}: {} (position kept)", position.market_id,
                    e.what());
  }
  {
    std::lock_guard guard(ledger_mutex_);
    state_.balance -= position.cost + position.entry_fee;
    state_.entries_by_market[game_key(position.market_id)] += 1;
    state_.positions.push_back(position);
    journal_buy(position, signal_row);
  }
  // Written before the next venue call, synced with the half's other buys: a
  // restart holds the position its fill row names.
  write_booking();

  push_event("buy", "BUY " + signal.side + " " + first_code_points(question, 60),
             Json{{"side", signal.side},
                  {"entry_price", position.entry_price},
                  {"size", round_to(size.size, 2)},
                  {"edge", round_to(signal.edge, 4)},
                  {"source", signal.source},
                  {"question", question}});
}

}  // namespace quorvane
