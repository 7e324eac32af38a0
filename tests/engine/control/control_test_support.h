// Shared by the control interface's tests: an engine object built from
// stand-in venue parts in a temporary folder, and request builders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/control/http_types.h"
#include "engine/veltrix.h"
#include "tests/support/temp_dir.h"

namespace quorvane::control::testing {

// A paper executor that never trades; tests flip its flags.
class StubExecutor : public VenueExecutor {
 public:
  bool paper = true;
  bool has_health = false;
  OrderHealth health;

  bool paper_mode() const override { return paper; }
  void set_paper_mode(bool value) override { paper = value; }
  std::optional<BuyFill> buy(const Signal&, double) override { return std::nullopt; }
  SellFill sell(const Position&, double) override { return {}; }
  std::optional<double> get_live_price(const std::string&) override { return std::nullopt; }
  bool offers(VenueOp op) const override { return has_health && op == VenueOp::kOrderHealth; }
  OrderHealth order_health() const override { return health; }
};

class EmptyScanner : public VenueScanner {
 public:
  MarketScan fetch(int) override { return {}; }
};

class NoSignals : public SignalSource {
 public:
  void prepare(const RawMarkets&) override {}
  std::optional<Signal> analyze(const Market&) override { return std::nullopt; }
  RejectStats drain_reject_stats() override { return {}; }
};

// An engine whose files live in a temporary folder.
struct TestEngine {
  explicit TestEngine(Config config = {}, bool dry_run = true) {
    config.platform = "kalshi";
    config.state_json_path = (dir / "veltrix_paper_state.json").string();
    config.signal_db_path = (dir / "veltrix_paper_signals.db").string();
    auto stub = std::make_shared<StubExecutor>();
    executor = stub.get();
    EngineParts parts;
    parts.scanner = std::make_unique<EmptyScanner>();
    parts.executor = stub;
    parts.signals = std::make_unique<NoSignals>();
    engine = std::make_unique<Veltrix>(std::move(config), dry_run, std::move(parts));
  }

  quorvane::testing::TempDir dir;
  StubExecutor* executor = nullptr;
  std::unique_ptr<Veltrix> engine;
};

inline constexpr const char* kToken = "test-token-0123456789abcdefABCDEF";

inline ApiRequest make_request(std::string method, std::string path, std::string body = "",
                               std::optional<std::string> authorization = std::string("Bearer ") +
                                                                          kToken) {
  ApiRequest request;
  request.method = std::move(method);
  const auto question = path.find('?');
  if (question != std::string::npos) {
    std::string query = path.substr(question + 1);
    path.resize(question);
    std::size_t start = 0;
    while (start <= query.size()) {
      const std::size_t end = std::min(query.find('&', start), query.size());
      const std::string pair = query.substr(start, end - start);
      const auto eq = pair.find('=');
      if (!pair.empty()) {
        request.query.emplace(pair.substr(0, eq),
                              eq == std::string::npos ? "" : pair.substr(eq + 1));
      }
      start = end + 1;
    }
  }
  request.path = std::move(path);
  if (authorization) request.headers["authorization"] = *authorization;
  request.body = std::move(body);
  return request;
}

}  // namespace quorvane::control::testing
