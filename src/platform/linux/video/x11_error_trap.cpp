/*
 * Installs one Xlib handler on first use and points it at the current thread's innermost trap.
 * Traps nest through outer_, so they must end in reverse order, on the thread that made them.
 */
#include "x11_error_trap.h"

#include <mutex>

namespace zarn::linux_video {
namespace {

thread_local X11ErrorTrap* t_trap = nullptr;
thread_local Display* t_display = nullptr;
thread_local bool t_failed = false;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int on_x_error(Display* display, XErrorEvent* event) {
  if (t_trap != nullptr && display == t_display) {
    t_failed = true;
    return 0;
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display, Ending ending) : display_(display), ending_(ending), outer_(t_trap) {
  std::call_once(g_installed, [] { g_previous = XSetErrorHandler(on_x_error); });
  t_trap = this;
  t_display = display;
  t_failed = false;
}

X11ErrorTrap::~X11ErrorTrap() {
  // Errors still under way must arrive before the outer trap is restored, or they would be counted
  // there or reach the earlier handler.
  if (ending_ == Ending::Sync) XSync(display_, False);
  t_trap = outer_;
  t_display = outer_ != nullptr ? outer_->display_ : nullptr;
  t_failed = false;
}

bool X11ErrorTrap::failed() {
  XSync(display_, False);
  const bool failed = t_failed;
  t_failed = false;
  return failed;
}

}  // namespace zarn::linux_video
