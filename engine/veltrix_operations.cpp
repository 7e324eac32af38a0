// The engine's operations for the control interface: pause and resume, the
// loop's wake-up, paper or live trading, the bank release and the
// ledger's figures. Each takes its lock here, inside the core.
#include <mutex>

#include "engine/files/signal_logger.h"
#include "engine/veltrix.h"

namespace quorvane {

void Veltrix::record_event(const std::string& kind, const std::string& text,
                           const Json& extra) noexcept {
  try {
    push_event(kind, text, extra);
  } catch (...) {
  }
}

bool Veltrix::pause() { return paused_.exchange(true); }

bool Veltrix::resume() {
  const bool was_paused = paused_.exchange(false);
  awaiting_strategy_ = false;
  return was_paused;
}

void Veltrix::scan_now() { scan_now_.set(); }

bool Veltrix::set_paper_mode(bool paper) {
  std::lock_guard guard(config_.lock());
  const bool was_paper = executor_->paper_mode();
  executor_->set_paper_mode(paper);
  dry_run_ = paper;
  logger_->set_dry_run(paper);
  return was_paper;
}

bool Veltrix::has_live_credentials() const { return executor_->has_live_credentials(); }

bool Veltrix::simulation_locked() const { return config_.get()->force_paper; }

bool Veltrix::trades_on_paper() const { return executor_->paper_mode(); }

double Veltrix::release_bank() {
  std::lock_guard guard(ledger_mutex_);
  if (!(state_.bank > 0.0)) return 0.0;
  const double amount = state_.bank;
  state_.bank = 0.0;
  state_.harvests = 0;
  if (executor_->paper_mode()) state_.balance += amount;
  return amount;
}

LedgerFigures Veltrix::ledger_figures() const {
  std::lock_guard guard(ledger_mutex_);
  return quorvane::ledger_figures(state_);
}

}  // namespace quorvane
