/*
 * Turns each steering request into one call on the engine and answers with a small JSON record of
 * the new and previous state. Pause, resume and the two mode switches log and record an event only
 * when the state really changed, so a repeated request adds no duplicate entry. Scan-now and
 * shutdown log and record on every call. Going live is refused with a 400 before the mode is
 * touched.
 */
#include "engine/control/engine_routes.h"

#include "engine/base/log.h"
#include "engine/veltrix.h"

namespace quorvane::control {

ApiResponse pause_route(Veltrix& engine, const RouteInput&) {
  // pause() yields the earlier paused state; the reply always says paused, and was_paused tells a
  // repeat from a change.
  const bool was_paused = engine.pause();
  if (!was_paused) {
    log_api().warn("[API] Bot PAUSED — no new entries until /resume");
    engine.record_event("pause", "Bot paused via API");
  }
  return json_response(Json{{"paused", true}, {"was_paused", was_paused}});
}

ApiResponse resume_route(Veltrix& engine, const RouteInput&) {
  const bool was_paused = engine.resume();
  if (was_paused) {
    log_api().warn("[API] Bot RESUMED — new entries allowed");
    engine.record_event("resume", "Bot resumed via API");
  }
  return json_response(Json{{"paused", false}, {"was_paused", was_paused}});
}

ApiResponse scan_now_route(Veltrix& engine, const RouteInput&) {
  engine.scan_now();
  engine.record_event("scan_now", "Scan-now triggered via API");
  log_api().warn("[API] /scan-now triggered — next tick will fire immediately");
  return json_response(Json{{"triggered", true}});
}

ApiResponse shutdown_route(Veltrix& engine, const RouteInput&) {
  log_api().warn("[API] /shutdown requested — bot will exit after this tick");
  engine.record_event("shutdown", "Shutdown requested via API");
  // The event is recorded before the stop is requested and the reply is built after it; the log
  // text says the exit follows the current tick.
  engine.request_stop();
  return json_response(Json{{"shutdown", true}});
}

ApiResponse dry_run_on_route(Veltrix& engine, const RouteInput&) {
  const bool was_paper = engine.set_paper_mode(true);
  if (!was_paper) {
    log_api().warn("[API] DRY-RUN ON — orders are now simulated");
    engine.record_event("config_patch", "Dry-run ON (paper trading)");
  }
  return json_response(Json{{"dry_run", true}, {"paper_mode", true}, {"was_paper", was_paper}});
}

ApiResponse dry_run_off_route(Veltrix& engine, const RouteInput&) {
  // The simulation lock is checked before the credentials, so a locked engine gets the lock
  // message even when it holds no keys; either refusal leaves paper mode on.
  if (engine.simulation_locked()) {
    throw HttpError(400, "This bot is simulation-locked (--dry-run) and cannot go live.");
  }
  if (!engine.has_live_credentials()) {
    throw HttpError(400,
                    "Cannot enable LIVE mode: executor was initialized without credentials.  "
                    "Restart the bot with KALSHI_API_KEY_ID + KALSHI_PRIVATE_KEY_PATH (or "
                    "POLY_PRIVATE_KEY + POLY_FUNDER) set in the environment.");
  }
  const bool was_paper = engine.set_paper_mode(false);
  if (was_paper) {
    log_api().warn("[API] DRY-RUN OFF — LIVE trading resumed");
    engine.record_event("config_patch", "Dry-run OFF (LIVE trading)");
  }
  return json_response(Json{{"dry_run", false}, {"paper_mode", false}, {"was_paper", was_paper}});
}

}  // namespace quorvane::control
