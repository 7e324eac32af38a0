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

// The window's top-left corner on the screen.
std::optional<std::pair<int, int>> window_position(const std::string& id);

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
// A left double click at (x, y) in the window.
void double_click_in_window(const std::string& id, int x, int y);
// The left button pressed at (x, y) in the window, the pointer moved by
// (dx, dy) in a few steps, then the button released.
void press_and_move(const std::string& id, int x, int y, int dx, int dy);
// Whether the window manager has the window maximised (_NET_WM_STATE).
bool window_maximised(const std::string& id);
// The sizes ("32x32") of the icons in the window's _NET_WM_ICON.
std::vector<std::string> window_icon_sizes(const std::string& id);
// The colour of the pixel at (x, y) in the window as "#rrggbb" ("" when it
// can't be read).
std::string pixel_colour(const std::string& id, int x, int y);

// The id of the window that has the focus ("" without one).
std::string focused_window();

// The text on the X clipboard (CLIPBOARD), or nothing when it holds none.
std::optional<std::string> clipboard_text();

}  // namespace marrowind::testing
