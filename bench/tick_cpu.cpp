// CPU time and file syncs of one whole trading tick, without network waits and without the
// scanner's own work: a 1,500-market scan, a ledger of 50 open positions (all in the scan, one
// taking its profit), 80 markets with a signal, three paper buys, the bookings in the booking
// journal (one sync for the exits, one for the entries), the tick's signal log rows (one
// transaction) and its one state-file write. In-process venue and signal fakes answer at once.
// The syncs are counted by this program's own fsync and fdatasync, which the engine and SQLite
// call instead of the C library's.
//
// The ticks run twice: with the files in the folder given (the figure against the target), then
// in /dev/shm, which leaves the file system and the disk out.
//
// Prints "tick_cpu: X.XXX ms per tick (median of N) (target <= 1.2 ms: met; Y.YYY ms with the
// files in memory), S.SS syncs per tick (target <= 3: met)".
#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/market_text.h"
#include "engine/base/log.h"
#include "engine/veltrix.h"

namespace {

std::atomic<long> syncs{0};

}  // namespace

// Every sync of the process, counted, then made.
extern "C" int fsync(int fd) {
  syncs.fetch_add(1);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  syncs.fetch_add(1);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

using namespace quorvane;
using bench::letters;

constexpr int kMarkets = 1500;
constexpr int kSignalled = 80;
constexpr int kHeld = 50;
constexpr int kWarmup = 5;
constexpr int kTicks = 60;
constexpr double kTargetMs = 1.2;
constexpr double kTargetSyncs = 3.0;

Market make_market(int i) {
  Market m;
  m.condition_id = "KXNHLGAME-26MAR01" + letters(i, 6) + "-" + letters(i, 3);
  m.question = "Will team " + letters(i, 6) + " win the game tonight?";
  m.token_id_yes = m.condition_id + "|YES";
  m.token_id_no = m.condition_id + "|NO";
  m.yes_price = 0.90;
  m.yes_bid = 0.89;
  m.no_price = 0.11;
  m.no_bid = 0.10;
  m.volume_24h = 100000.0 - i;
  m.liquidity = 5000;
  m.category = "KXNHLGAME";
  m.event_slug = m.condition_id.substr(0, m.condition_id.rfind('-'));
  return m;
}

// Hands out scans built beforehand, so that building them (the scanner's own
// work, measured by its own benchmark) stays out of the tick's time.
class Scanner : public VenueScanner {
 public:
  Scanner(const std::vector<Market>& markets, int scans) : scans_(scans, markets) {}
  MarketScan fetch(int) override {
    if (next_ >= scans_.size()) return {};
    return {std::move(scans_[next_++]), {}};
  }

 private:
  std::vector<std::vector<Market>> scans_;
  std::size_t next_ = 0;
};

class Executor : public VenueExecutor {
 public:
  bool paper_mode() const override { return true; }
  void set_paper_mode(bool) override {}
  std::optional<BuyFill> buy(const Signal& s, double dollars) override {
    return BuyFill{"paper-" + std::to_string(++orders_), std::max(1.0, dollars / s.entry_price),
                   std::nullopt};
  }
  SellFill sell(const Position& p, double) override { return {true, p.shares, std::nullopt}; }
  std::optional<double> get_live_price(const std::string&) override { return std::nullopt; }

 private:
  long orders_ = 0;
};

class Signals : public SignalSource {
 public:
  explicit Signals(std::unordered_map<std::string, Signal> by_market)
      : by_market_(std::move(by_market)) {}
  void prepare(const RawMarkets&) override {}
  std::optional<Signal> analyze(const Market& m) override {
    auto it = by_market_.find(m.condition_id);
    if (it == by_market_.end()) return std::nullopt;
    return it->second;
  }
  RejectStats drain_reject_stats() override { return {}; }

 private:
  std::unordered_map<std::string, Signal> by_market_;
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Figures {
  double median_ms = 0.0;
  double syncs_per_tick = 0.0;
};

// The ticks of one engine whose database and state file are in a new folder under `parent`.
std::optional<Figures> measure(const std::string& parent, const std::vector<Market>& markets) {
  std::string pattern = parent + "/quorvane-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return std::nullopt;
  const std::filesystem::path dir = pattern;

  // Signals on markets after the held ones, so that all 80 are candidates.
  std::unordered_map<std::string, Signal> signals;
  for (int i = kHeld; i < kHeld + kSignalled; ++i) {
    Signal s;
    s.market = markets[i];
    s.side = "YES";
    s.entry_price = 0.90;
    s.fair_price = 0.95;
    s.raw_edge = 0.05;
    s.edge = 0.015;
    s.score = 25.0;
    s.confidence = "HIGH";
    s.kelly_fraction = 0.05;
    s.source = "market_fav_hockey";
    s.rationale = "bench";
    signals.emplace(s.market.condition_id, s);
  }

  Config config;
  config.platform = "kalshi";
  config.strategy = "market_favorites";
  config.sports_enabled = true;
  config.pushover_enabled = false;
  config.max_positions = kHeld + 3;
  config.starting_balance = 10000.0;
  config.signal_db_path = (dir / "bench_signals.db").string();
  config.state_json_path = (dir / "bench_paper_state.json").string();

  EngineParts parts;
  parts.scanner = std::make_unique<Scanner>(markets, kWarmup + kTicks);
  parts.executor = std::make_shared<Executor>();
  parts.signals = std::make_unique<Signals>(std::move(signals));
  Figures figures;
  {
    Veltrix engine(config, true, std::move(parts));

    BotState initial;
    initial.balance = config.starting_balance;
    for (int i = 0; i < kHeld; ++i) {
      Position p;
      p.market_id = markets[i].condition_id;
      p.question = markets[i].question;
      p.token_id = markets[i].token_id_yes;
      p.side = "YES";
      p.entry_price = i == 0 ? 0.80 : 0.90;  // the first takes its profit at 0.90
      p.shares = 11;
      p.cost = p.entry_price * p.shares;
      p.entry_time = 1.0e9;
      p.source = "market_fav_hockey";
      initial.positions.push_back(p);
    }

    std::vector<double> samples;
    long synced = 0;
    for (int round = 0; round < kWarmup + kTicks; ++round) {
      {
        std::lock_guard guard(engine.ledger_mutex());
        engine.state() = initial;
      }
      const long syncs_before = syncs.load();
      const double start = thread_cpu_ms();
      engine.tick();
      const double spent = thread_cpu_ms() - start;
      if (round >= kWarmup) {
        samples.push_back(spent);
        synced += syncs.load() - syncs_before;
      }
    }
    std::sort(samples.begin(), samples.end());
    figures.median_ms = samples[samples.size() / 2];
    figures.syncs_per_tick = static_cast<double>(synced) / static_cast<double>(samples.size());
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return figures;
}

}  // namespace

// Usage: bench_tick_cpu [folder for the database and state file, default /tmp]
int main(int argc, char** argv) {
  std::vector<Market> markets;
  for (int i = 0; i < kMarkets; ++i) markets.push_back(make_market(i));
  // After its first tick the engine's scans come from the heap: glibc gives a block a mapping
  // of its own only until a block that large has been freed. One scan freed here puts the
  // scans built ahead in the heap too, not each in a mapping that its tick unmaps.
  { const std::vector<Market> first_scan(markets); }

  // The tick's log lines go nowhere (they are still formatted and written).
  if (!std::freopen("/dev/null", "w", stderr)) return 1;

  const std::optional<Figures> on_disk = measure(argc > 1 ? argv[1] : "/tmp", markets);
  if (!on_disk) return 1;
  // The same ticks with their files in memory: what is left is the tick's own work, and the
  // difference is the file system's and the disk's share of the system calls.
  std::string in_memory;
  if (std::filesystem::is_directory("/dev/shm")) {
    if (const std::optional<Figures> shm = measure("/dev/shm", markets)) {
      in_memory = fmt::format("; {:.3f} ms with the files in memory", shm->median_ms);
    }
  }
  fmt::print(
      "tick_cpu: {:.3f} ms per tick (median of {}) (target <= {:.1f} ms: {}{}), {:.2f} syncs per "
      "tick (target <= {:.0f}: {})\n",
      on_disk->median_ms, kTicks, kTargetMs, on_disk->median_ms <= kTargetMs ? "met" : "MISSED",
      in_memory, on_disk->syncs_per_tick, kTargetSyncs,
      on_disk->syncs_per_tick <= kTargetSyncs ? "met" : "MISSED");
  return 0;
}
