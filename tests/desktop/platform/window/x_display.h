// Looks at and acts on the test's X display from outside the application,
// as a user or a window manager would: xdotool, xwininfo, xprop, and a small
// GTK program that reads the clipboard.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marrowind::testing {

// Runs a shell command line; its standard output (empty when it failed to run).
std::string run_tool(const std::string& command);

// The ids of the mapped windows titled exactly `title`.
std::vector<std::string> visible_windows(const std::string& title);

struct WindowShape {
  int width = 0, height = 0;
  bool viewable = false;
};
std::optional<WindowShape> window_shape(const std::string& id);

// The window's minimum size from its WM_NORMAL_HINTS.
std::optional<std::pair<int, int>> minimum_size(const std::string& id);

// Destroys the window from outside (xdotool windowclose).
void destroy_window(const std::string& id);
// Asks the window to close, as its close button does (WM_DELETE_WINDOW).
void request_close(const std::string& id);
// Asks the window manager to minimise it.
void minimise_window(const std::string& id);
// A left click at (x, y) in the window.
void click_in_window(const std::string& id, int x, int y);
// The id of the window that has the focus ("" without one).
std::string focused_window();

// The text on the X clipboard (CLIPBOARD), or nothing when it holds none.
std::optional<std::string> clipboard_text();

}  // namespace marrowind::testing
