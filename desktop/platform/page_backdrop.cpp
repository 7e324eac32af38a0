/*
 * Takes the build's page background and makes it the colour of three surfaces: the web view's
 * background, a CSS rule on windows that carry a private style class, and the X window's
 * background, set when a window is realised. The CSS provider is installed once for the default
 * screen and shared by every window; each window only gains the class and a realize handler.
 */
#include "desktop/platform/page_backdrop.h"

#include <string>

namespace marrowind {
namespace {

constexpr const char* kBackdropClass = "marrowind-page-backdrop";

GdkRGBA backdrop_rgba() {
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, page_backdrop_colour());
  return colour;
}

void add_style() {
  // The provider covers the whole screen, so a second call would only stack an identical rule.
  static bool added = false;
  if (added) return;
  added = true;
  const std::string style = std::string("window.") + kBackdropClass +
                            " { background-color: " + page_backdrop_colour() + "; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, style.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The X server fills a newly mapped window with its background before anyone
// draws; GDK leaves a window without one.
void on_realize(GtkWidget* widget, gpointer) {
  const GdkRGBA colour = backdrop_rgba();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

const char* page_backdrop_colour() { return "#" MARROWIND_PAGE_BACKGROUND; }

void set_page_backdrop(WebKitWebView* view) {
  const GdkRGBA colour = backdrop_rgba();
  webkit_web_view_set_background_color(view, &colour);
}

void set_page_backdrop(GtkWindow* window) {
  add_style();
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kBackdropClass);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
}

}  // namespace marrowind
