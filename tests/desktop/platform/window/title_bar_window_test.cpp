// The window's chrome under Xvfb: its built-in icon, the overlaid title bar
// (the page fills the window from its top edge, the window's buttons float
// over its top-left corner) and the page's drag regions: a press-and-move on
// the top bar moves the window, presses on its controls stay the page's, and
// a double click there or the maximise button toggles maximised (under a
// window manager: bare Xvfb honours no maximise request). The test shell's
// page has a top bar of its own under the same content-security policy as
// the web UI; one check runs on marrowind's own page.
#include <gio/gio.h>

#include "marrowind_webui.h"
#include "tests/desktop/platform/window/window_test_fixture.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/offline_env.h"

namespace marrowind::testing {
namespace {

using nlohmann::json;

struct Point {
  int x = 0, y = 0;
};

Point point(const json& at) { return {at["x"].get<int>(), at["y"].get<int>()}; }

class TitleBarWindow : public WindowTest {
 protected:
  // The test shell with its page loaded, and its window.
  WindowProcess& open_page() {
    auto& shell = launch(test_shell_binary());
    if (!shell.wait_case("loaded", 0, 60s)) {
      throw std::runtime_error("the test page did not load: " + shell.err_text());
    }
    window_ = the_window();
    return shell;
  }

  static json window_buttons(WindowProcess& shell) {
    return shell.run_case("call", {{"cmd", "test_window_buttons"}})["ok"];
  }

  std::pair<int, int> position() const {
    return window_position(window_).value_or(std::pair{0, 0});
  }

  static int refresh_clicks(WindowProcess& shell) {
    return shell.run_case("clicks")["refresh"].get<int>();
  }

  // A press-and-move from `from`, pressed again until the window has moved.
  bool drag_moves(const Point& from, int dx, int dy) {
    const auto before = position();
    return act_until([&] { press_and_move(window_, from.x, from.y, dx, dy); },
                     [&] { return position() != before; });
  }

  std::string window_;
};

TEST_F(TitleBarWindow, ThePageFillsTheWindowUnderItsButtons) {
  auto& shell = open_page();
  ASSERT_FALSE(window_.empty());
  const json bar = shell.run_case("topBar");
  EXPECT_EQ(bar["viewport"], json({{"width", 1280}, {"height", 860}}));
  EXPECT_EQ(window_shape(window_)->width, 1280);
  EXPECT_EQ(window_shape(window_)->height, 860);
  // The top bar (#182028) starts at the window's top edge: no title band above the page.
  EXPECT_TRUE(eventually([&] { return pixel_colour(window_, 1000, 0) == "#182028"; }))
      << pixel_colour(window_, 1000, 0);
  EXPECT_EQ(pixel_colour(window_, 1279, 0), "#182028");

  const json buttons = window_buttons(shell);
  for (const std::string kind : {"close", "minimize", "maximize"}) {
    ASSERT_TRUE(buttons.contains(kind)) << buttons.dump();
    EXPECT_LT(buttons[kind]["x"].get<int>() + buttons[kind]["width"].get<int>(), 130) << kind;
    EXPECT_LT(buttons[kind]["y"].get<int>() + buttons[kind]["height"].get<int>(), 40) << kind;
  }
  EXPECT_LT(buttons["close"]["x"], buttons["minimize"]["x"]);
  EXPECT_LT(buttons["minimize"]["x"], buttons["maximize"]["x"]);
}

TEST_F(TitleBarWindow, TheWindowCarriesTheBuiltIn32PixelIcon) {
  open_page();
  ASSERT_FALSE(window_.empty());
  EXPECT_EQ(window_icon_sizes(window_), std::vector<std::string>{"32x32"});
}

// The page's own scripts reach the commands and events, and nothing of the
// window: its drag script lives in a script world of its own.
TEST_F(TitleBarWindow, ThePageCanReachNoWindowControlOfItsOwn) {
  auto& shell = open_page();
  const json bar = shell.run_case("topBar");
  EXPECT_EQ(bar["bridgeHandler"], "object");
  EXPECT_EQ(bar["windowHandler"], "undefined");
  for (const std::string cmd : {"drag", "maximize", "start_dragging", "plugin:updater|check"}) {
    const json got = shell.run_case("call", {{"cmd", cmd}});
    EXPECT_EQ(got["err"], "Command " + cmd + " not found") << got.dump();
  }
}

TEST_F(TitleBarWindow, APressAndMoveOnTheTopBarMovesTheWindow) {
  auto& shell = open_page();
  const Point title = point(shell.run_case("topBar")["title"]);
  const auto before = position();
  ASSERT_TRUE(drag_moves(title, 60, 30));
  EXPECT_EQ(position(), std::make_pair(before.first + 60, before.second + 30));
  EXPECT_FALSE(shell.err_text().find("refused a request") != std::string::npos);
}

// Presses on the bar's controls stay the page's: a click on Refresh reaches
// it and moves nothing, and a press-and-move on a control, the pill (which
// the page's style sheet marks no-drag) or the image moves nothing either.
TEST_F(TitleBarWindow, PressesOnTheTopBarsControlsStayThePages) {
  auto& shell = open_page();
  const json bar = shell.run_case("topBar");
  const auto before = position();

  const Point refresh = point(bar["refresh"]);
  const auto click_refresh = [&] { click_in_window(window_, refresh.x, refresh.y); };
  ASSERT_TRUE(act_until(click_refresh, [&] { return refresh_clicks(shell) >= 1; }));
  EXPECT_EQ(refresh_clicks(shell), 1);
  for (const std::string control : {"refresh", "pill", "field", "logo"}) {
    const Point at = point(bar[control]);
    press_and_move(window_, at.x, at.y, 60, 30);
  }
  // A drag that does happen after them, as a fence: the presses before it moved nothing.
  // (The image's drag-and-drop may still be ending when the fence's press comes.)
  ASSERT_TRUE(drag_moves(point(bar["title"]), 40, 20));
  EXPECT_EQ(position(), std::make_pair(before.first + 40, before.second + 20));

  // After a drag the page still takes clicks.
  EXPECT_TRUE(act_until(click_refresh, [&] { return refresh_clicks(shell) >= 2; }))
      << shell.run_case("clicks").dump();
  EXPECT_EQ(refresh_clicks(shell), 2);
}

// openbox, as a desktop's window manager, honours maximise requests.
class TitleBarUnderWindowManager : public TitleBarWindow {
 protected:
  void SetUp() override {
    if (run_tool("command -v openbox").empty()) GTEST_SKIP() << "openbox is not installed";
    manager_ = std::make_unique<ChildUnderTest>(
        "/usr/bin/openbox", std::vector<std::string>{"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([] {
      return run_tool("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
             std::string::npos;
    }));
  }
  void TearDown() override {
    TitleBarWindow::TearDown();
    manager_.reset();
  }

  bool shows_maximised(WindowProcess& shell) {
    return window_maximised(window_) && window_shape(window_)->width == 1920 &&
           window_buttons(shell)["maximized"] == true;
  }
  bool shows_restored(WindowProcess& shell) {
    return !window_maximised(window_) && window_shape(window_)->width == 1280 &&
           window_buttons(shell)["maximized"] == false;
  }

  std::unique_ptr<ChildUnderTest> manager_;
};

TEST_F(TitleBarUnderWindowManager, ADoubleClickOnTheTopBarTogglesMaximised) {
  auto& shell = open_page();
  const json bar = shell.run_case("topBar");
  const Point title = point(bar["title"]);

  // On a control a double click stays the page's.
  const Point refresh = point(bar["refresh"]);
  ASSERT_TRUE(act_until([&] { double_click_in_window(window_, refresh.x, refresh.y); },
                        [&] { return refresh_clicks(shell) >= 2; }));
  const int page_clicks = refresh_clicks(shell);

  ASSERT_TRUE(act_until([&] { double_click_in_window(window_, title.x, title.y); },
                        [&] { return shows_maximised(shell); }))
      << window_buttons(shell).dump();
  // A little aside, so that the two double clicks don't count as one run of four clicks.
  ASSERT_TRUE(act_until([&] { double_click_in_window(window_, title.x - 30, title.y); },
                        [&] { return shows_restored(shell); }))
      << window_buttons(shell).dump();
  EXPECT_EQ(refresh_clicks(shell), page_clicks);  // the page saw no more
}

TEST_F(TitleBarUnderWindowManager, TheMaximiseButtonTogglesMaximisedAndTheWindowStillMoves) {
  auto& shell = open_page();
  const json buttons = window_buttons(shell);
  ASSERT_TRUE(buttons.contains("maximize")) << buttons.dump();
  const int x = buttons["maximize"]["x"].get<int>() + buttons["maximize"]["width"].get<int>() / 2;
  const int y = buttons["maximize"]["y"].get<int>() + buttons["maximize"]["height"].get<int>() / 2;
  const auto click_button = [&] { click_in_window(window_, x, y); };
  ASSERT_TRUE(act_until(click_button, [&] { return shows_maximised(shell); }))
      << window_buttons(shell).dump();
  ASSERT_TRUE(act_until(click_button, [&] { return shows_restored(shell); }))
      << window_buttons(shell).dump();

  // The window manager moves the window for a drag too.
  const Point title = point(shell.run_case("topBar")["title"]);
  const auto before = position();
  ASSERT_TRUE(drag_moves(title, 60, 30));
  EXPECT_EQ(position(), std::make_pair(before.first + 60, before.second + 30));
}

// marrowind itself, with the real engine (so that its page gets past start-up
// to the top bar): its window's icon, and a drag on its own page's top bar.
class AppTitleBar : public TitleBarWindow {
 protected:
  void open_app() {
    sandbox_.accept_legal_terms();  // no legal gate over the page
    auto env = quorvane::testing::offline_env(sandbox_.home());
    env["QUORVANE_KALSHI_HOST"] = exchange_.base_url();
    app_ =
        std::make_unique<WindowProcess>(WindowLaunch{marrowind_binary(), sandbox_.home(), env, {}});
    window_ = the_window();
  }

  // The web UI built into marrowind marks its drag regions.
  static bool page_has_drag_regions() {
    GBytes* page = g_resource_lookup_data(marrowind_webui_get_resource(), "/app/index.html",
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (page == nullptr) return false;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(page, &size));
    const bool found = std::string(data, size).find("data-window-drag") != std::string::npos;
    g_bytes_unref(page);
    return found;
  }

  quorvane::testing::FakeExchange exchange_;
  std::unique_ptr<WindowProcess> app_;
};

TEST_F(AppTitleBar, TheWindowCarriesTheBuiltIn32PixelIcon) {
  open_app();
  ASSERT_FALSE(window_.empty());
  EXPECT_EQ(window_icon_sizes(window_), std::vector<std::string>{"32x32"});
  EXPECT_EQ(window_shape(window_)->width, 1280);
  EXPECT_EQ(window_shape(window_)->height, 860);
}

TEST_F(AppTitleBar, APressAndMoveOnThePagesTopBarMovesTheWindow) {
  ASSERT_TRUE(page_has_drag_regions()) << "the built-in web UI's top bar lost data-window-drag";
  open_app();
  ASSERT_FALSE(window_.empty());
  const auto before = position();
  // The top bar's empty middle, right of the sidebar, once the page shows it (the engine
  // starts first). On a first run the strategy picker covers the page: "Keep paused for
  // now" sends it away (without it the click lands on an empty part of the dashboard).
  ASSERT_TRUE(act_until(
      [&] {
        click_in_window(window_, 640, 643);
        press_and_move(window_, 760, 30, 60, 30);
      },
      [&] { return position() != before; }, 10s, 9))
      << app_->err_text();
  EXPECT_EQ(position(), std::make_pair(before.first + 60, before.second + 30));
}

}  // namespace
}  // namespace marrowind::testing
