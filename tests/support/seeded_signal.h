// Signals written into a signal database before the engine starts, for
// positions a test puts in the ledger or on the exchange.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::testing {

// An entered YES signal of `ticker` (market_fav_hockey, 2 dollars) with its
// fill row opened at `opened_ts`, in the database at `db` (made when
// missing); returns the signal's id.
long long seed_open_signal(const std::filesystem::path& db, const std::string& ticker,
                           const std::string& question, bool paper, double entry_price,
                           double opened_ts);

}  // namespace quorvane::testing
