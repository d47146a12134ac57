#include "x11_windows.h"

#include "x11_image.h"

namespace zarn::platform::x11 {

std::vector<Edges> stacked_windows(Display* display, Window root) {
  Window root_return = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Edges> windows;
  // A window may go while it is looked at; it is then simply not listed.
  ErrorTrap trap(display);
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) return windows;
  // The server lists them bottom to top.
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) == 0) continue;
    if (a.map_state != IsViewable || a.override_redirect || a.c_class != InputOutput) continue;
    const int outer_width = a.width + 2 * a.border_width;
    const int outer_height = a.height + 2 * a.border_width;
    windows.push_back(Edges{a.x, a.y, a.x + outer_width, a.y + outer_height});
  }
  if (children != nullptr) XFree(children);
  (void)trap.failed();
  return windows;
}

}  // namespace zarn::platform::x11
