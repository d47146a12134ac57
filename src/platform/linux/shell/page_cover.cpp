/*
 * Builds a drawing area that paints the window background, then an optional picture, and stops
 * pointer events from going further. Its state hangs on the widget as object data, which the draw
 * handler reads on each frame. The first draw also fires a one-time callback.
 */
#include "shell/page_cover.h"

#include <gtk/gtk.h>

#include <memory>

namespace zarn::linux_shell {
namespace {

struct Cover {
  cairo_surface_t* picture = nullptr;
  std::function<void()> painted;
  ~Cover() {
    if (picture != nullptr) cairo_surface_destroy(picture);
  }
};

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* cover = static_cast<Cover*>(data);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget));
  if (cover->picture != nullptr) {
    // The snapshot is in the page's logical pixels at the window's scale already.
    cairo_set_source_surface(cr, cover->picture, 0, 0);
    cairo_paint(cr);
  }
  if (cover->painted) {
    // Runs after this frame's drawing is handed to the window system.
    auto painted = std::move(cover->painted);
    // A moved-from std::function has an unspecified value, so it is emptied here; later draws then
    // find nothing to run.
    cover->painted = nullptr;
    painted();
  }
  return TRUE;
}

}  // namespace

GtkWidget* page_cover_new(cairo_surface_t* picture, std::function<void()> painted) {
  GtkWidget* area = gtk_drawing_area_new();
  // Holds its own reference, so the caller may drop the picture while the cover still draws it.
  auto* cover = new Cover{picture != nullptr ? cairo_surface_reference(picture) : nullptr, std::move(painted)};
  // The widget owns the state: it is deleted, and the picture reference with it, when the widget
  // is finalized.
  g_object_set_data_full(G_OBJECT(area), "zarn-cover", cover, [](gpointer data) { delete static_cast<Cover*>(data); });
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK | GDK_POINTER_MOTION_MASK);
  // TRUE ends the event's handling, so it does not travel on to parent widgets.
  auto swallow = +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; };
  for (const char* signal : {"button-press-event", "button-release-event", "scroll-event", "motion-notify-event"})
    g_signal_connect(area, signal, G_CALLBACK(swallow), nullptr);
  g_signal_connect(area, "draw", G_CALLBACK(draw_cover), cover);
  gtk_widget_set_halign(area, GTK_ALIGN_FILL);
  gtk_widget_set_valign(area, GTK_ALIGN_FILL);
  return area;
}

}  // namespace zarn::linux_shell
