// What the window's test programs add to the application (marrowind-test-shell
// with the test page of page/, marrowind-test-app with the web UI), for the
// window tests and the launch benchmark only:
//
//   - the report channel: the page's
//     window.webkit.messageHandlers.report.postMessage(jsonText) prints
//     {"report": <value>} as one line on standard output (any page may report);
//   - the command test_emit {"event": name, "payloads": [...]}: emits the
//     event once per payload from a thread of its own, then replies null;
//   - the command test_window_buttons: where the window's close, minimise and
//     maximise buttons are, {"close": {x, y, width, height}, ...} in window
//     coordinates, and whether the window is maximised;
//   - standard input: each line is JavaScript run in the page as it is now;
//   - MARROWIND_TEST_DOCUMENT_START: a file of JavaScript run in the app's
//     own pages at document start, before the page's own scripts (to watch a
//     page from its first frame);
//   - a file chooser that picks the file named by MARROWIND_TEST_CHOSEN_FILE
//     (instead of the dialog a user would see);
//   - QUORVANE_UPDATE_ENDPOINT and QUORVANE_UPDATE_PUBKEY: the release
//     address and key the updater trusts, as in marrowind-driver.
//
// The page's console messages go to standard output too.
#pragma once

#include <gio/gio.h>

#include "desktop/platform/run_app.h"

namespace marrowind::testing {

// The application's options for a test program showing `page` under `application_id`.
ShellOptions test_shell_options(const char* application_id, GResource* page);

}  // namespace marrowind::testing
