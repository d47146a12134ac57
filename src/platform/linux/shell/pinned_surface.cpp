/*
 * Turns a GTK window into an overlay layer surface at a point of the layout, making every check
 * that can fail before it touches the window.
 */
#include "shell/pinned_surface.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include <string>

#include "shell/layer_shell_offer.h"

namespace zarn::linux_shell {

bool pin_as_layer_surface(GtkWindow* window, const char* name, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  // Order matters: the registry is asked only on a Wayland display, and gtk-layer-shell's own
  // check, which can warn, runs only after a yes.
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display) || !layer_shell_offered() || !gtk_layer_is_supported())
    return false;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return false;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, (std::string("screen-zarn-") + name).c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_monitor(window, monitor);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  // Margins count from the anchored monitor edges: x 2000 on a monitor starting at 1920 gives 80.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return true;
}

}  // namespace zarn::linux_shell
