// Signal databases as an engine before the closed_trades copy left them.
#pragma once

namespace quorvane::testing {

// Takes out of a file the signal log has set up what such an engine's file lacks: the copy and
// the triggers that keep it.
inline constexpr const char* kDropClosedTradesCopy =
    "DROP TRIGGER IF EXISTS tr_closed_trades_fill_insert; "
    "DROP TRIGGER IF EXISTS tr_closed_trades_fill_update; "
    "DROP TRIGGER IF EXISTS tr_closed_trades_fill_delete; "
    "DROP TRIGGER IF EXISTS tr_closed_trades_signal_insert; "
    "DROP TRIGGER IF EXISTS tr_closed_trades_signal_update; "
    "DROP TRIGGER IF EXISTS tr_closed_trades_signal_delete; "
    "DROP TABLE IF EXISTS closed_trades";

}  // namespace quorvane::testing
