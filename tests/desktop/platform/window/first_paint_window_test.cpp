// The web UI in the window from its very first frame (the test app, watched
// by frame_recorder.js): the first thing painted is the start-up splash, and
// the connect gate, the browser's first screen, never shows in the window.
// The window marrowind maps shows the splash's colour, read from the X server
// from the moment it maps, and the splash drawn by the window itself before
// the page paints; the page's splash then takes its place line for line, with
// no blank frame between. The window's shorter font stack (it skips the
// platform UI font names it never has) picks the face the whole stack picks.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/desktop/platform/window/window_frames.h"
#include "tests/desktop/platform/window/window_test_fixture.h"

namespace marrowind::testing {
namespace {

using nlohmann::json;

const std::string kRecorder =
    std::string(QUORVANE_SOURCE_DIR) + "/tests/desktop/platform/window/frame_recorder.js";

bool on_screen(const json& frame) {
  return frame.value("gate", false) || frame.value("splash", json()).is_number();
}

bool is_first_contentful_paint(const json& report) {
  return report.contains("paint") && report["paint"].value("name", "") == "first-contentful-paint";
}

bool shows_splash(const json& frame) {
  return frame.value("splash", json()).is_number() && !frame.value("gate", false);
}

// A step boot marks once it has heard from the shell (the fake engine saves
// no API token, so boot then waits at "token").
bool past_the_shell_step(const json& report) {
  if (!report.contains("frame")) return false;
  const json step = report["frame"].value("step", json());
  return step.is_string() && step != "shell";
}

// The splash's colour: the page's background in its style sheet (--vx-bg).
std::uint32_t splash_colour() {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/webui/css/styles.css");
  std::stringstream css;
  css << in.rdbuf();
  std::smatch found;
  const std::string text = css.str();
  static const std::regex kBackground(R"(--vx-bg:\s*(#[0-9a-fA-F]{6}))");
  if (!std::regex_search(text, found, kBackground)) return 0x1000000;  // matches no pixel
  return colour_from_hex(found[1].str()).value_or(0x1000000);
}

// The pixels of a frame, in `area`, that are not `colour`.
int pixels_unlike(const WindowImage& frame, const Area& area, std::uint32_t colour) {
  int unlike = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) unlike += frame.at(x, y) != colour;
  }
  return unlike;
}

bool blank(const WindowImage& frame) {
  return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                     [&](std::uint32_t pixel) { return pixel == frame.pixels.front(); });
}

// The runs of rows holding text (a pixel brighter than the splash's faintest text is at its
// brightest), top to bottom, in window rows.
std::vector<std::pair<int, int>> text_rows(const WindowImage& frame, const Area& area) {
  const auto bright = [](std::uint32_t pixel) {
    return ((pixel >> 16) & 0xFF) > 80 || ((pixel >> 8) & 0xFF) > 80 || (pixel & 0xFF) > 80;
  };
  std::vector<std::pair<int, int>> rows;
  for (int y = 0; y < area.height; ++y) {
    bool text = false;
    for (int x = 0; x < area.width && !text; ++x) text = bright(frame.at(x, y));
    if (text && !rows.empty() && rows.back().second == area.y + y - 1) {
      rows.back().second = area.y + y;
    } else if (text) {
      rows.emplace_back(area.y + y, area.y + y);
    }
  }
  return rows;
}

class FirstPaint : public WindowTest {
 protected:
  struct Seen {
    std::vector<json> frames;
    std::optional<double> first_paint;  // Unix ms
  };

  // What the window showed until boot had heard from the shell, and when it first painted.
  Seen watch_until_boot_hears_from_the_shell(WindowProcess& app) {
    EXPECT_TRUE(app.wait_report(past_the_shell_step)) << "boot never heard from the shell";
    EXPECT_TRUE(app.wait_report(is_first_contentful_paint)) << "no first contentful paint";
    Seen seen;
    bool boot_heard = false;
    for (const auto& line : app.stdout_lines()) {
      const json message = json::parse(line, nullptr, false);
      if (!message.is_object() || !message.contains("report")) continue;
      const json& report = message["report"];
      if (is_first_contentful_paint(report)) seen.first_paint = report["paint"].value("at", 0.0);
      if (report.contains("frame") && !boot_heard) seen.frames.push_back(report["frame"]);
      boot_heard = boot_heard || past_the_shell_step(report);
    }
    return seen;
  }
};

TEST_F(FirstPaint, TheWindowPaintsTheSplashFirstAndNeverTheConnectGate) {
  // A first launch (no website data yet) and a relaunch in the same HOME.
  for (const std::string which : {"first launch", "relaunch"}) {
    SCOPED_TRACE(which);
    auto& app = launch(test_app_binary(), {{"MARROWIND_TEST_DOCUMENT_START", kRecorder}});
    const Seen seen = watch_until_boot_hears_from_the_shell(app);

    const auto first = std::find_if(seen.frames.begin(), seen.frames.end(), on_screen);
    ASSERT_NE(first, seen.frames.end()) << "no frame showed the page";
    EXPECT_TRUE(shows_splash(*first)) << first->dump();
    EXPECT_EQ(first->value("step", json()), "shell") << first->dump();
    for (const auto& frame : seen.frames) EXPECT_FALSE(frame.value("gate", false)) << frame.dump();

    // The first contentful paint drew the last frame laid out before it.
    ASSERT_TRUE(seen.first_paint);
    const json* painted = nullptr;
    for (const auto& frame : seen.frames) {
      if (frame.value("at", 0.0) <= *seen.first_paint) painted = &frame;
    }
    ASSERT_NE(painted, nullptr);
    EXPECT_TRUE(shows_splash(*painted)) << painted->dump();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.err_text();
  }
}

// marrowind's window, read from the X server as soon as it maps and then frame after frame until
// its splash is drawn: the band along the bottom, which the splash leaves to its backdrop, is the
// splash's colour in every frame (no grey frame, no white view first), and so is all of the first
// frame but the corner of the window's buttons, unless the splash is drawn already.
TEST_F(FirstPaint, TheWindowMapsInTheSplashsColourAndKeepsItUntilItsSplashIsDrawn) {
  const std::uint32_t colour = splash_colour();
  WindowFrames frames;
  launch(marrowind_binary());
  const auto mapped = frames.wait_for_map("Marrowind", 60s);
  ASSERT_TRUE(mapped) << "no window mapped";
  const WindowImage& first = mapped->first;
  ASSERT_GT(first.width, 400);
  ASSERT_GT(first.height, 300);
  const Area bottom{0, first.height * 7 / 8, first.width, first.height / 8};
  const Area middle{first.width / 4, first.height / 4, first.width / 2, first.height / 2};
  const Area below_the_buttons{0, 60, first.width, first.height - 60};

  const bool painted_at_once = pixels_unlike(first, middle, colour) > 0;
  if (!painted_at_once) {
    EXPECT_EQ(pixels_unlike(first, below_the_buttons, colour), 0)
        << "the first frame is not the splash's colour; at its centre: " << std::hex
        << first.at(first.width / 2, first.height / 2);
  }
  int seen = 0;
  bool painted = painted_at_once;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (std::optional<WindowImage> frame = first; frame; frame = frames.image(mapped->window)) {
    ++seen;
    EXPECT_EQ(pixels_unlike(*frame, bottom, colour), 0)
        << "frame " << seen << " at its bottom edge: " << std::hex
        << frame->at(8, frame->height - 8);
    if (painted || HasFailure()) break;
    painted = pixels_unlike(*frame, middle, colour) > 0;  // the splash's box is drawn
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  EXPECT_TRUE(painted) << "the splash was never drawn, after " << seen << " frames";
}

// The test app (the same window and page), read from the X server as it maps and then frame after
// frame: the window's own splash shows before the page has painted, no frame after it is blank
// (the splash goes only once the page has painted its own in its place), and the page's splash,
// at its next step, has its lines of text at the same heights. The steps' labels are compared
// (from their left edge on, clear of the marks before them).
TEST_F(FirstPaint, TheWindowDrawsTheSplashUntilThePagesTakesItsPlaceLineForLine) {
  WindowFrames frames;
  auto& app = launch(test_app_binary(), {{"MARROWIND_TEST_DOCUMENT_START", kRecorder}});
  const auto mapped = frames.wait_for_map("Marrowind", 60s);
  ASSERT_TRUE(mapped) << "no window mapped";
  const int width = mapped->first.width, height = mapped->first.height;
  const Area middle{width / 4, height / 4, width / 2, height / 2};
  const Area labels{width / 2 - 130, height / 4, 290, height / 2};
  const auto page_painted = [&] { return app.wait_report(is_first_contentful_paint, 0ms); };
  const auto page_past_the_shell_step = [&] { return app.wait_report(past_the_shell_step, 0ms); };

  std::optional<WindowImage> own;  // the window's splash, before the page painted
  std::optional<WindowImage> page;
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!page && std::chrono::steady_clock::now() < deadline) {
    const auto frame = frames.image(mapped->window, middle);
    ASSERT_TRUE(frame) << "the window went away";
    ++seen;
    if (!own) {
      const bool painted = page_painted().has_value();
      if (!blank(*frame)) {
        ASSERT_FALSE(painted) << "nothing but the splash's colour until the page painted";
        own = frame;
      }
      continue;
    }
    ASSERT_FALSE(blank(*frame)) << "frame " << seen << " is blank after the window's splash";
    if (page_painted() && page_past_the_shell_step() && frame->pixels != own->pixels) page = frame;
  }
  ASSERT_TRUE(page) << "the page's splash never showed, after " << seen << " frames";
  const Area in_frame{labels.x - middle.x, labels.y - middle.y, labels.width, labels.height};
  const auto crop = [&](const WindowImage& frame) {
    WindowImage part{in_frame.width, in_frame.height, {}};
    for (int y = in_frame.y; y < in_frame.y + in_frame.height; ++y) {
      for (int x = in_frame.x; x < in_frame.x + in_frame.width; ++x) {
        part.pixels.push_back(frame.at(x, y));
      }
    }
    return part;
  };
  const auto own_rows = text_rows(crop(*own), labels);
  const auto page_rows = text_rows(crop(*page), labels);
  ASSERT_EQ(own_rows.size(), 7u) << "the name, the sub-line and five steps";
  ASSERT_EQ(page_rows.size(), own_rows.size());
  for (std::size_t i = 0; i < own_rows.size(); ++i) {
    EXPECT_NEAR(own_rows[i].first, page_rows[i].first, 1) << "line " << i + 1;
    EXPECT_NEAR(own_rows[i].second, page_rows[i].second, 1) << "line " << i + 1;
  }
}

// Text set in the body's font and in the page's whole font stack, in the window: the same width
// means the same face.
TEST_F(FirstPaint, TheWindowsFontStackPicksTheFaceOfTheWholeStack) {
  auto& app = launch(test_app_binary(), {{"MARROWIND_TEST_DOCUMENT_START", kRecorder}});
  ASSERT_TRUE(app.wait_report(past_the_shell_step));
  // One line: the test app runs each line of its standard input as a script.
  app.eval(
      "(() => {"
      "  const faces = getComputedStyle(document.documentElement).getPropertyValue('--font-faces');"
      "  const body = getComputedStyle(document.body).fontFamily;"
      "  const whole = `-apple-system, BlinkMacSystemFont, system-ui, ${faces}`;"
      "  const canvas = document.createElement('canvas').getContext('2d');"
      "  const width = (family) => {"
      "    canvas.font = `40px ${family}`;"
      "    return canvas.measureText('Marrowind balance $1,234.56, waiting for the engine').width;"
      "  };"
      "  window.webkit.messageHandlers.report.postMessage(JSON.stringify("
      "      {fonts: {body, body_width: width(body), whole_width: width(whole)}}));"
      "})()");
  const auto fonts = app.wait_report([](const json& report) { return report.contains("fonts"); });
  ASSERT_TRUE(fonts);
  const json& seen = (*fonts)["fonts"];
  EXPECT_EQ(seen.value("body", "").find("apple"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen.value("body_width", 0.0), seen.value("whole_width", -1.0)) << seen.dump();
}

}  // namespace
}  // namespace marrowind::testing
