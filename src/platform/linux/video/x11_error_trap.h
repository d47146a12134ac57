#pragma once
#include <X11/Xlib.h>

namespace zarn::linux_video {

// Xlib's error handler is one per process. Ours records the errors of the
// connection trapped on the current thread and hands every other error to the
// handler that was there before (the toolkit's, usually), so that a refused
// read becomes a result instead of the end of the process.
class X11ErrorTrap {
 public:
  // How the trap ends: by waiting for the server to answer everything sent
  // under it, or at once when everything sent under it already waited for
  // its reply (its errors have arrived then), which saves a round trip.
  enum class Ending { Sync, AtOnce };

  explicit X11ErrorTrap(Display* display, Ending ending = Ending::Sync);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until the server has answered everything sent so far and tells
  // whether any of it failed since the trap was set or last asked.
  bool failed();

 private:
  Display* display_;
  Ending ending_;
  X11ErrorTrap* outer_;
};

}  // namespace zarn::linux_video
