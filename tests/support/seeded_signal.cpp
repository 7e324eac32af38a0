/*
 * Seeds one open position by writing through the engine's own SignalLogger, so the rows take the
 * schema and shape the engine itself writes.
 */
#include "tests/support/seeded_signal.h"

#include "engine/files/signal_logger.h"

namespace quorvane::testing {

long long seed_open_signal(const std::filesystem::path& db, const std::string& ticker,
                           const std::string& question, bool paper, double entry_price,
                           double opened_ts) {
  SignalLogger logger(db.string(), paper);
  Signal s;
  s.market.condition_id = ticker;
  s.market.question = question;
  s.side = "YES";
  s.confidence = "MED";
  s.entry_price = entry_price;
  s.fair_price = entry_price + 0.1;
  s.source = "market_fav_hockey";
  // The signal is logged as entered with a 2-dollar size and gets its id first. log_open then
  // needs that id to mark the fill opened at opened_ts.
  const long long id = logger.log_signal(s, true, 2.0);
  logger.log_open(id, opened_ts);
  logger.close();
  return id;
}

}  // namespace quorvane::testing
