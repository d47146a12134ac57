#pragma once
#include <gtk/gtk.h>

namespace zarn::linux_shell {

// Wayland lets no client place its own toplevel, and a mapped toplevel may be
// handed the keyboard: a window that must sit at a given spot above everything
// and never take the keyboard becomes a layer surface on the monitor under that
// spot (logical pixels of the whole layout), offset from that monitor's corner.
// False where the session offers no layer surfaces (X11, or a compositor
// without them); the window is then left as it was.
bool pin_as_layer_surface(GtkWindow* window, const char* name, int x, int y);

}  // namespace zarn::linux_shell
