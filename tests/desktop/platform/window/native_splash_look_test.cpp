// The splash the window draws itself before its page says what the page's
// splash says when it first shows (webui/index.html: its name, sub-line, the
// five steps in order with the first active, the elapsed time) in the page's
// colours and faces (webui/css/styles.css's tokens and the steps' rings), all
// read from the repository's webui/ folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "desktop/platform/native_splash.h"
#include "tests/desktop/support/desktop_sandbox.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;

const fs::path kWebui = fs::path(QUORVANE_SOURCE_DIR) / "webui";

// The page's splash markup: from its opening tag to the gate's.
std::string splash_markup() {
  const std::string page = testing::read_text(kWebui / "index.html");
  const auto start = page.find("<div id=\"splash\"");
  const auto end = page.find("<div id=\"gate\"");
  if (start == std::string::npos || end == std::string::npos) return "";
  return page.substr(start, end - start);
}

// The text of every element of this class, in order.
std::vector<std::string> texts_of(const std::string& markup, const std::string& css_class) {
  std::vector<std::string> found;
  const std::regex element("class=\"" + css_class + "\">([^<]*)<");
  for (auto it = std::sregex_iterator(markup.begin(), markup.end(), element);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

std::string style_sheet() { return testing::read_text(kWebui / "css/styles.css"); }

std::string token(const std::string& name) {
  const std::string css = style_sheet();
  std::smatch found;
  if (!std::regex_search(css, found, std::regex("--" + name + ":\\s*([^;]+);"))) return "";
  return found[1].str();
}

// A declaration's value in the style sheet's top-level rule for exactly `selector`, or "".
std::string declared(const std::string& selector, const std::string& property) {
  const std::string css = style_sheet();
  const auto start = css.find("\n" + selector + " {");
  if (start == std::string::npos) return "";
  const std::string rule = css.substr(start, css.find('}', start) - start);
  std::smatch found;
  if (!std::regex_search(rule, found, std::regex("\\s" + property + ":\\s*([^;]+);"))) return "";
  return found[1].str();
}

TEST(NativeSplashLook, SaysWhatThePagesSplashSaysWhenItFirstShows) {
  const std::string markup = splash_markup();
  ASSERT_FALSE(markup.empty()) << "no splash in webui/index.html";
  const NativeSplashLook& look = native_splash_look();
  EXPECT_EQ(texts_of(markup, "splash-name"), std::vector<std::string>{look.name});
  EXPECT_EQ(texts_of(markup, "splash-sub"), std::vector<std::string>{look.subtitle});
  EXPECT_EQ(texts_of(markup, "splash-label"),
            std::vector<std::string>(look.steps.begin(), look.steps.end()));
  EXPECT_EQ(texts_of(markup, "splash-elapsed"), std::vector<std::string>{look.elapsed});
  // The first step is the active one, as the window's splash draws it.
  const std::regex step("<li class=\"([^\"]*)\" data-step=");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(markup, first, step));
  EXPECT_EQ(first[1].str(), "splash-step active");
}

TEST(NativeSplashLook, HasThePagesColours) {
  const NativeSplashLook& look = native_splash_look();
  EXPECT_EQ(token("vx-text"), look.text_colour);
  EXPECT_EQ(token("vx-secondary"), look.secondary_colour);
  EXPECT_EQ(token("vx-muted"), look.muted_colour);
  EXPECT_EQ(token("vx-accent"), look.accent_colour);
  // The steps' rings: faint, and the active one tinted (its top quarter is the accent's).
  EXPECT_EQ(declared(".splash-mark", "border"), std::string("2px solid ") + look.mark_colour);
  EXPECT_EQ(declared(".splash-step.active .splash-mark", "border-color"), look.active_mark_colour);
  EXPECT_EQ(declared(".splash-step.active .splash-mark", "border-top-color"), "var(--vx-accent)");
}

// The faces the page's text is set in, in the same order (Pango's list has no quotes).
TEST(NativeSplashLook, SetsItsTextInThePagesFaces) {
  std::string faces = token("font-faces");
  std::erase(faces, '"');
  EXPECT_EQ(faces, native_splash_look().faces);
}

}  // namespace
}  // namespace marrowind
