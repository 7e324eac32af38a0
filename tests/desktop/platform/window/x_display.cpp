#include "tests/desktop/platform/window/x_display.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace marrowind::testing {

std::string run_tool(const std::string& command) {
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
  return WindowShape{std::stoi(width[1]), std::stoi(height[1]),
                     text.find("Map State: IsViewable") != std::string::npos};
}

std::optional<std::pair<int, int>> minimum_size(const std::string& id) {
  const std::string text = run_tool("xprop -id " + id + " WM_NORMAL_HINTS");
  std::smatch size;
  static const std::regex kMinimum(R"(minimum size: (\d+) by (\d+))");
  if (!std::regex_search(text, size, kMinimum)) return std::nullopt;
  return std::make_pair(std::stoi(size[1]), std::stoi(size[2]));
}

void destroy_window(const std::string& id) { run_tool("xdotool windowclose " + id); }

void request_close(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(id));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);  // flushes the event
}

void minimise_window(const std::string& id) { run_tool("xdotool windowminimize --sync " + id); }

void click_in_window(const std::string& id, int x, int y) {
  run_tool("xdotool mousemove --sync --window " + id + " " + std::to_string(x) + " " +
           std::to_string(y) + " click 1");
}

std::string focused_window() {
  std::string id = run_tool("xdotool getwindowfocus");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::optional<std::string> clipboard_text() {
  FILE* pipe = ::popen(X_CLIPBOARD_TEXT_BIN, "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace marrowind::testing
