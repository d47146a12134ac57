#pragma once
// The windows on an X screen as a click in the selection window finds them.
#include <X11/Xlib.h>

#include <vector>

#include "selection_logic.h"

namespace zarn::platform::x11 {

// The mapped top-level windows of the root, topmost first, each with its
// border; with a window manager these are its frames, title bar and all.
// Windows that bypass the manager (menus, tooltips, the selection window
// itself) are left out: a click means an application's window.
std::vector<Edges> stacked_windows(Display* display, Window root);

}  // namespace zarn::platform::x11
