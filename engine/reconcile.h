// Reconciliation with the exchange: on a live Kalshi engine the exchange is
// the truth about positions and cash. One pass runs at start-up, before the
// first state write, and at the start of every tick. It credits positions the
// exchange has settled, drops local positions the exchange no longer shows
// (at the third miss in a row, once a settlements read has shown no result
// for them, no sale of them is still out and the market's fills since they
// opened show no sale of them; a sale found there is booked instead), adopts
// exchange positions that the engine entered but lost track of (not while a
// sale of them is still out), and sets the balance to the exchange cash minus
// the bank. On paper, and on a venue that does not offer its positions, it
// does nothing.
//
// Locking: exchange and database reads run with the ledger lock released; each
// ledger change re-finds its position under the lock. Positions a request
// thread is closing by hand are left alone.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class SharedConfig;
class SignalLogger;
class VenueExecutor;
struct BotState;
struct Position;
struct ExchangePosition;

class Reconciler {
 public:
  static constexpr double kSettlementCacheTtl = 60.0;      // seconds
  static constexpr double kSettlementLookback = 172800.0;  // two days
  static constexpr int kMissThreshold = 3;                 // misses before a drop
  static constexpr double kAdoptWindow = 21600.0;          // six hours
  static constexpr double kBalanceDriftToLog = 0.5;        // dollars

  // The engine's parts a pass reads and changes; each outlives the reconciler.
  struct Parts {
    const SharedConfig& config;
    std::recursive_mutex& ledger_mutex;  // guards `ledger` and the claims
    BotState& ledger;
    // Whether a request thread is closing the market's position by hand;
    // asked with ledger_mutex held.
    std::function<bool(const std::string& market_id)> claimed;
    VenueExecutor& executor;
    SignalLogger& signal_log;
    // Whether a sale of the position (market ticker, side "YES"/"NO") was
    // sent and its outcome is not known yet; asked with ledger_mutex held.
    std::function<bool(const std::string& market_id, const std::string& side)> sale_unresolved;
    // Books the sale of `held` found among the market's fills, at `price` per
    // contract when the fills tell it; a position no longer held, or being
    // closed by hand, is left alone. Called with no lock held.
    std::function<void(const Position& held, std::optional<double> price)> book_found_sale;
  };

  explicit Reconciler(Parts parts) : parts_(std::move(parts)) {}

  // One pass at `now` (Unix seconds). The start-up form always logs the
  // balance line and ends with the summary line. Never throws on exchange or
  // database failures.
  void run(double now, bool startup);

 private:
  struct SettlementCache {
    double filled_at = 0.0;
    std::map<std::string, std::string> results;  // market ticker -> "yes", "no", "void"
  };
  // What this pass learned about settlements.
  struct Pass {
    double now = 0.0;
    bool read_done = false;  // a settlements read ran in this pass
    bool read_ok = false;    // ... and answered
  };
  struct Outcome {
    int exchange_positions = 0;
    int dropped = 0;
    int untracked = 0;
  };

  // (market ticker, side "YES"/"NO")
  using KeySet = std::set<std::pair<std::string, std::string>>;

  void adopt_untracked(const std::vector<ExchangePosition>& remote, KeySet& local_keys, double now,
                       Outcome& outcome);
  void read_settlements(Pass& pass, bool keep_cache_on_failure);
  std::optional<std::string> cached_result(const std::string& market_id) const;
  void settle(const Position& seen, const std::string& result, double closed_at);
  void count_miss(const Position& seen, const Pass& pass, Outcome& outcome);
  // The third miss, with settlements read: keeps a position whose sale is
  // out or whose fills cannot be read, books a sale its fills show, else drops it.
  void drop_orphan(const Position& held, Outcome& outcome);
  void mark_seen(const Position& seen);
  void update_cash(bool startup);

  Position* find_open(const std::pair<std::string, std::string>& key);

  Parts parts_;
  std::optional<SettlementCache> cache_;
};

}  // namespace quorvane
