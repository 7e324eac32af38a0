#include "desktop/platform/native_splash.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "desktop/platform/page_backdrop.h"

namespace marrowind {
namespace {

// The page's splash in CSS pixels (styles.css, "start-up splash"): a box 380 wide with 28 of
// padding, in the middle of the window; lines 1.45 times their font size high, in whole pixels
// (as the web view lays them out).
constexpr double kBoxWidth = 380, kPadding = 28, kLineHeight = 1.45;
constexpr double kNameSize = 22, kSubtitleSize = 13, kStepSize = 13.5, kElapsedSize = 11;
constexpr double kSubtitleTop = 4, kSubtitleBottom = 22;  // .splash-sub's margins
constexpr double kStepGap = 13, kMark = 16, kMarkBorder = 2, kMarkGap = 11;
constexpr double kFootTop = 22, kFootHeight = 1.5 * 14;  // min-height 1.5em of the 14px body

GdkRGBA colour(const char* text) {
  GdkRGBA parsed{};
  gdk_rgba_parse(&parsed, text);
  return parsed;
}

double line_of(double size) { return std::floor(size * kLineHeight); }

// Sets one line of text with its top at `top`, centred in its line box as CSS does.
void text_line(cairo_t* cr, double x, double top, const char* text, double size, bool bold,
               const char* colour_text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(native_splash_look().faces);
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  const double height = static_cast<double>(logical.height) / PANGO_SCALE;
  const GdkRGBA ink = colour(colour_text);
  gdk_cairo_set_source_rgba(cr, &ink);
  cairo_move_to(cr, x, std::round(top + (line_of(size) - height) / 2));
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// A step's ring: faint, or, for the active step, the accent's tint with its top quarter in the
// accent (the still frame of its spin).
void step_mark(cairo_t* cr, double x, double top, bool active) {
  const NativeSplashLook& look = native_splash_look();
  const double radius = (kMark - kMarkBorder) / 2;
  const double cx = x + kMark / 2, cy = top + kMark / 2;
  cairo_set_line_width(cr, kMarkBorder);
  const GdkRGBA ring = colour(active ? look.active_mark_colour : look.mark_colour);
  gdk_cairo_set_source_rgba(cr, &ring);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * G_PI);
  cairo_stroke(cr);
  if (!active) return;
  const GdkRGBA accent = colour(look.accent_colour);
  gdk_cairo_set_source_rgba(cr, &accent);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, radius, 1.25 * G_PI, 1.75 * G_PI);
  cairo_stroke(cr);
}

double box_height() {
  const double steps = 5 * line_of(kStepSize) + 4 * kStepGap;
  return 2 * kPadding + line_of(kNameSize) + kSubtitleTop + line_of(kSubtitleSize) +
         kSubtitleBottom + steps + kFootTop + kFootHeight;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  const NativeSplashLook& look = native_splash_look();
  const GdkRGBA backdrop = colour(page_backdrop_colour());
  gdk_cairo_set_source_rgba(cr, &backdrop);
  cairo_paint(cr);

  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double box_width = std::min(kBoxWidth, width);
  const double x = std::floor((width - box_width) / 2) + kPadding;
  double top = std::floor((height - box_height()) / 2) + kPadding;

  text_line(cr, x, top, look.name, kNameSize, true, look.text_colour);
  top += line_of(kNameSize) + kSubtitleTop;
  text_line(cr, x, top, look.subtitle, kSubtitleSize, false, look.secondary_colour);
  top += line_of(kSubtitleSize) + kSubtitleBottom;
  for (std::size_t i = 0; i < look.steps.size(); ++i) {
    const bool active = i == 0;
    step_mark(cr, x, top + (line_of(kStepSize) - kMark) / 2, active);
    text_line(cr, x + kMark + kMarkGap, top, look.steps[i], kStepSize, false,
              active ? look.text_colour : look.muted_colour);
    top += line_of(kStepSize) + kStepGap;
  }
  top += kFootTop - kStepGap;
  text_line(cr, x, top, look.elapsed, kElapsedSize, false, look.muted_colour);
  return FALSE;
}

// What runs after the first frame; owned by the draw handler until that frame, then by the
// idle source that runs it.
struct FirstFrame {
  void (*then)(gpointer);
  gpointer data;
};

void free_first_frame(gpointer first) { delete static_cast<FirstFrame*>(first); }

void free_first_frame_closure(gpointer first, GClosure*) { free_first_frame(first); }

gboolean run_after_frame(gpointer data) {
  const auto* first = static_cast<const FirstFrame*>(data);
  gdk_display_flush(gdk_display_get_default());  // the frame reaches the screen first
  first->then(first->data);
  return G_SOURCE_REMOVE;
}

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  // Below the frame's own priority: the frame is finished and sent to the X server first.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_after_frame,
                  new FirstFrame(*static_cast<const FirstFrame*>(data)), free_first_frame);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_draw), data);
  return FALSE;
}

}  // namespace

const NativeSplashLook& native_splash_look() {
  static const NativeSplashLook look{
      "Marrowind",
      "Getting your bot ready\u2026",
      {"Starting up", "Reading your settings", "Launching the trading engine",
       "Waiting for the engine to come online", "Connecting to your bot"},
      "0s",
      "#ffffff",
      "rgba(255, 255, 255, 0.62)",
      "rgba(255, 255, 255, 0.45)",
      "#00d9ad",
      "rgba(255, 255, 255, 0.16)",
      "rgba(0, 217, 173, 0.25)",
      "Segoe UI, Inter, Roboto, Helvetica, Arial, sans-serif",
  };
  return look;
}

GtkWidget* native_splash_new() {
  GtkWidget* splash = gtk_drawing_area_new();
  g_signal_connect(splash, "draw", G_CALLBACK(on_draw), nullptr);
  return splash;
}

void after_first_frame(GtkWidget* splash, void (*then)(gpointer data), gpointer data) {
  // The handler's data goes with it: when it is disconnected, or when the splash is destroyed
  // undrawn.
  g_signal_connect_data(splash, "draw", G_CALLBACK(on_first_draw), new FirstFrame{then, data},
                        free_first_frame_closure, G_CONNECT_AFTER);
}

}  // namespace marrowind
