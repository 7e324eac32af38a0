// The application's life hooks without the window: the start-up task that
// ends leftover engines and starts this computer's engines, and the stops
// when the window goes away or the application exits.
#pragma once

#include "desktop/supervisor/desktop_app.h"

namespace marrowind {

// The event the page hears when an engine this launch started has published
// its port, with the payload {"mode": "simulation"|"live"}; the page then asks
// through get_endpoints.
inline constexpr const char* kEngineReadyEvent = "engine://ready";

// Ends strays of both modes and deletes both runtime files (under the slots
// lock, sparing an engine a command has started meanwhile), and unless a
// server is saved starts the simulation engine and, when the live gates hold, the
// live one; then waits up to 90 s for each port it started, sending
// kEngineReadyEvent for each port it sees.
void launch_engines_at_startup(const DesktopApp& app);

// Runs launch_engines_at_startup on a detached thread and returns at once.
// `app` must outlive the process's threads (keep it for the process's life).
void start_startup_task(const DesktopApp& app);

// The window was destroyed, or the application is exiting: TERM to both
// engines and their strays, without waiting for them.
void on_window_destroyed(const DesktopApp& app);
void on_app_exit(const DesktopApp& app);

}  // namespace marrowind
