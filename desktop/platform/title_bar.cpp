#include "desktop/platform/title_bar.h"

namespace marrowind {
namespace {

constexpr const char* kWindowClass = "marrowind-overlaid-title-bar";
constexpr const char* kButtonsClass = "marrowind-window-buttons";

// The window's frame adds nothing around the page (without a compositor GTK
// would draw a solid border for resizing), and the buttons' bar has no
// background, border or height of its own.
constexpr const char* kStyle = R"CSS(
window.marrowind-overlaid-title-bar,
window.marrowind-overlaid-title-bar.solid-csd {
  margin: 0;
  padding: 0;
  border: none;
  border-radius: 0;
  box-shadow: none;
}
window.marrowind-overlaid-title-bar decoration {
  margin: 0;
  padding: 0;
  border: none;
  border-radius: 0;
  box-shadow: none;
}
headerbar.marrowind-window-buttons {
  background: none;
  border: none;
  box-shadow: none;
  min-height: 0;
  padding: 6px 10px;
}
headerbar.marrowind-window-buttons button.titlebutton {
  min-width: 22px;
  min-height: 22px;
  margin: 0 2px;
  padding: 1px;
}
)CSS";

void add_style() {
  static bool added = false;
  if (added) return;
  added = true;
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
}

}  // namespace

void add_overlaid_title_bar(GtkWindow* window, GtkOverlay* stage) {
  add_style();
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kWindowClass);

  // An empty title bar: the window decorates itself (client-side), so no
  // title band takes room above the page.
  GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(no_title, TRUE);
  gtk_window_set_titlebar(window, no_title);

  GtkWidget* buttons = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), kButtonsClass);
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons), "close,minimize,maximize:");
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);

  gtk_overlay_add_overlay(stage, buttons);
}

GtkWidget* window_buttons(GtkWindow* window) {
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  if (!GTK_IS_OVERLAY(overlay)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  GtkWidget* found = nullptr;
  for (GList* item = children; item != nullptr; item = item->next) {
    if (GTK_IS_HEADER_BAR(item->data)) found = GTK_WIDGET(item->data);
  }
  g_list_free(children);
  return found;
}

}  // namespace marrowind
