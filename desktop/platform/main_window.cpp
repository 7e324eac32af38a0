/*
 * Builds and manages the one window. create_main_window fills a GTK window from its configuration
 * and gives it an overlay stage holding the splash, plus title buttons when configured. put_page
 * adds the web view later as the stage's main child, under the overlays. The splash is found again
 * by its widget name and destroyed by remove_splash. Windows are found by the widget name that
 * carries the configuration's label.
 */
#include "desktop/platform/main_window.h"

#include <cstring>

#include "desktop/platform/native_splash.h"
#include "desktop/platform/page_backdrop.h"
#include "desktop/platform/shell_config.h"
#include "desktop/platform/title_bar.h"

namespace marrowind {
namespace {

constexpr const char* kSplashName = "marrowind-splash";

GtkOverlay* stage_of(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // Returns null when the window's child is not an overlay, so the functions that use it do
  // nothing on such a window.
  return child != nullptr && GTK_IS_OVERLAY(child) ? GTK_OVERLAY(child) : nullptr;
}

// The pixels stay the configuration's (they live as long as the program).
void set_icon(GtkWindow* window, const config::RgbaImage& icon) {
  // Wraps the pixels without copying them: RGB with alpha, 8 bits a channel, rows of width times 4
  // bytes (128 for a 32-wide icon), and no destroy function.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  // Drops only this function's reference; the window keeps its own.
  g_object_unref(pixbuf);
}

}  // namespace

void load_page(WebKitWebView* view, const config::WindowConfig& config) {
  webkit_web_view_load_uri(view, shell::own_address(config.page).c_str());
}

GtkWindow* create_main_window(GtkApplication* app, const config::WindowConfig& config,
                              const config::RgbaImage& icon) {
  if (config.dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The widget name is the label that find_window compares.
  gtk_widget_set_name(GTK_WIDGET(window), config.label);
  gtk_window_set_title(window, config.title);
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry minimum{};
  minimum.min_width = config.min_width;
  minimum.min_height = config.min_height;
  // The mask makes GTK read only the minimum size from the hints.
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  set_icon(window, icon);
  set_page_backdrop(window);
  // The stage: the page (once it is put in), the splash over it, the title buttons over both.
  GtkWidget* stage = gtk_overlay_new();
  GtkWidget* splash = native_splash_new();
  gtk_widget_set_name(splash, kSplashName);
  gtk_overlay_add_overlay(GTK_OVERLAY(stage), splash);
  gtk_container_add(GTK_CONTAINER(window), stage);
  if (config.overlay_title_bar) add_overlaid_title_bar(window, GTK_OVERLAY(stage));
  gtk_window_set_application(window, app);
  return window;
}

GtkWidget* window_splash(GtkWindow* window) {
  GtkOverlay* stage = stage_of(window);
  if (stage == nullptr) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(stage));
  GtkWidget* found = nullptr;
  for (GList* item = children; item != nullptr; item = item->next) {
    // The search keeps going after a match, so the last child with the splash's name wins.
    if (std::strcmp(gtk_widget_get_name(GTK_WIDGET(item->data)), kSplashName) == 0) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(children);
  return found;
}

void put_page(GtkWindow* window, WebKitWebView* view) {
  GtkOverlay* stage = stage_of(window);
  if (stage == nullptr) return;
  gtk_container_add(GTK_CONTAINER(stage), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // The view's window, new, went on top of its siblings: the overlays go back above it, in order.
  GList* children = gtk_container_get_children(GTK_CONTAINER(stage));
  for (GList* item = children; item != nullptr; item = item->next) {
    GtkWidget* child = GTK_WIDGET(item->data);
    // A child drawn straight into the toplevel's window has no window of its own to raise, so that
    // case is skipped.
    GdkWindow* own = gtk_widget_get_parent_window(child);
    if (child != GTK_WIDGET(view) && own != nullptr &&
        own != gtk_widget_get_window(GTK_WIDGET(window))) {
      // Raised in child-list order, so later overlays end above earlier ones.
      gdk_window_raise(own);
    }
  }
  g_list_free(children);
}

void remove_splash(GtkWindow* window) {
  // Does nothing once the splash is gone, so a second call has no effect.
  if (GtkWidget* splash = window_splash(window)) gtk_widget_destroy(splash);
}

GtkWindow* find_window(GtkApplication* app, const char* label) {
  // The list belongs to the application and is not freed here.
  for (GList* item = gtk_application_get_windows(app); item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    // The first window whose name equals the label is returned.
    if (std::strcmp(gtk_widget_get_name(widget), label) == 0) return GTK_WINDOW(widget);
  }
  return nullptr;
}

void bring_forward(GtkWindow* window) {
  gtk_window_deiconify(window);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
}

}  // namespace marrowind
