/*
 * Looks at and drives the X display through command-line tools run by popen, parsing their text
 * output with regular expressions. Window ids travel as the decimal strings xdotool prints.
 * request_close is the only function that talks to Xlib directly, and clipboard_text runs a
 * separately built helper. Each call starts a fresh tool process and keeps no state between calls.
 */
#include "tests/desktop/platform/window/x_display.h"

#include <X11/Xlib.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>

namespace marrowind::testing {

std::string run_tool(const std::string& command) {
  // Standard error is discarded and the exit status is ignored, so a tool that runs but fails
  // returns whatever it printed, often "".
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

std::vector<std::string> visible_windows(const std::string& title) {
  // The anchors make the match cover the whole name, so "Marrowind" does not match "Marrowind
  // Settings".
  std::istringstream lines(run_tool("xdotool search --onlyvisible --name '^" + title + "$'"));
  std::vector<std::string> ids;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

std::optional<WindowShape> window_shape(const std::string& id) {
  const std::string text = run_tool("xwininfo -id " + id);
  std::smatch width, height;
  static const std::regex kWidth(R"(Width: (\d+))"), kHeight(R"(Height: (\d+))");
  if (!std::regex_search(text, width, kWidth) || !std::regex_search(text, height, kHeight)) {
    return std::nullopt;
  }
  // viewable is true only when xwininfo reports IsViewable; a window that is unmapped, or whose
  // parent is, reports otherwise.
  return WindowShape{std::stoi(width[1]), std::stoi(height[1]),
                     text.find("Map State: IsViewable") != std::string::npos};
}

std::optional<std::pair<int, int>> window_position(const std::string& id) {
  const std::string text = run_tool("xwininfo -id " + id);
  std::smatch x, y;
  // The optional minus sign admits windows that sit partly off the left or top of the screen.
  static const std::regex kX(R"(Absolute upper-left X: +(-?\d+))"),
      kY(R"(Absolute upper-left Y: +(-?\d+))");
  if (!std::regex_search(text, x, kX) || !std::regex_search(text, y, kY)) return std::nullopt;
  return std::make_pair(std::stoi(x[1]), std::stoi(y[1]));
}

std::optional<std::pair<int, int>> minimum_size(const std::string& id) {
  const std::string text = run_tool("xprop -id " + id + " WM_NORMAL_HINTS");
  std::smatch size;
  // xprop prints e.g. "program specified minimum size: 800 by 600", which gives (800, 600).
  static const std::regex kMinimum(R"(minimum size: (\d+) by (\d+))");
  if (!std::regex_search(text, size, kMinimum)) return std::nullopt;
  return std::make_pair(std::stoi(size[1]), std::stoi(size[2]));
}

void destroy_window(const std::string& id) { run_tool("xdotool windowclose " + id); }

void request_close(const std::string& id) {
  // Opens its own connection for each call, and does nothing when there is no display.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(id));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // An ICCCM WM_PROTOCOLS message carries the WM_DELETE_WINDOW atom in its first word and a
  // timestamp in its second.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);  // flushes the event
}

// Without --sync: a request the window manager never acts on would hold xdotool forever.
void minimise_window(const std::string& id) { run_tool("xdotool windowminimize " + id); }

void click_in_window(const std::string& id, int x, int y) {
  // --sync waits until the pointer has arrived, so the click lands at (x, y).
  run_tool("xdotool mousemove --sync --window " + id + " " + std::to_string(x) + " " +
           std::to_string(y) + " click 1");
}

void double_click_in_window(const std::string& id, int x, int y) {
  // The two clicks, 80 ms apart, fall inside the usual double-click interval.
  run_tool("xdotool mousemove --sync --window " + id + " " + std::to_string(x) + " " +
           std::to_string(y) + " click --repeat 2 --delay 80 1");
}

// The total horizontal move is still dx: with dx 100, the pointer moves 10 and then 90. The sleeps
// let the application see the press and the start of the drag.
void press_and_move(const std::string& id, int x, int y, int dx, int dy) {
  // A first small step starts a drag; the rest moves it.
  run_tool("xdotool mousemove --sync --window " + id + " " + std::to_string(x) + " " +
           std::to_string(y) + " mousedown 1 sleep 0.2 mousemove_relative --sync 10 0 sleep 0.2" +
           " mousemove_relative --sync " + std::to_string(dx - 10) + " " + std::to_string(dy) +
           " sleep 0.3 mouseup 1");
}

bool window_maximised(const std::string& id) {
  const std::string state = run_tool("xprop -id " + id + " _NET_WM_STATE");
  // Both axes are required, so a window maximised only vertically counts as not maximised.
  return state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
}

std::vector<std::string> window_icon_sizes(const std::string& id) {
  const std::string text = run_tool("xprop -id " + id + " _NET_WM_ICON");
  static const std::regex kIcon(R"(Icon \((\d+) x (\d+)\))");
  std::vector<std::string> sizes;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kIcon);
       it != std::sregex_iterator(); ++it) {
    // Each "Icon (32 x 32)" line in xprop's output becomes "32x32", in the order listed.
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
  }
  return sizes;
}

std::string pixel_colour(const std::string& id, int x, int y) {
  // ImageMagick's import, one pixel, as text: "0,0: (r,g,b)  #RRGGBB  srgb(...)".
  const std::string text = run_tool("import -window " + id + " -crop 1x1+" + std::to_string(x) +
                                    "+" + std::to_string(y) + " +repage -depth 8 txt:-");
  std::smatch colour;
  static const std::regex kColour(R"(#([0-9A-Fa-f]{6}))");
  if (!std::regex_search(text, colour, kColour)) return "";
  std::string out = "#" + colour[1].str();
  // Lowercased so the result compares equal to "#rrggbb" strings and to colour_from_hex input.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string focused_window() {
  std::string id = run_tool("xdotool getwindowfocus");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::optional<std::string> clipboard_text() {
  // Unlike run_tool, standard error is not redirected here, and the helper's exit status decides
  // the result.
  FILE* pipe = ::popen(X_CLIPBOARD_TEXT_BIN, "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // A nonzero status gives nothing, even if some output was read.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace marrowind::testing
