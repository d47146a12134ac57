#pragma once
// The selection window's display connection and its screen-sized shared
// segment, kept from one selection to the next.
//
// Both the server and this process pay a page fault for every page of a newly
// attached segment, even a reused one, because each attachment maps it anew.
// On machines where faults are dear that costs more at 3840 x 2160 than
// everything else the window does before it shows. A segment that stays
// attached to a connection that stays open is warm: the server writes the
// next frozen picture into pages both sides have mapped already.
#include <X11/Xlib.h>

#include <memory>

#include "platform/screen.h"
#include "x11_image.h"

namespace zarn::platform::x11 {

struct KeptScreen;

// What one selection works with: a connection, the size of the screen, and a
// segment of that size attached to the connection when the server shares memory.
class ScreenSession {
 public:
  // The kept connection when no other selection or picture uses it and it
  // still fits the display and its size; else a fresh one, which is kept in
  // turn. Empty when there is no display.
  static ScreenSession open();

  ScreenSession() = default;
  ~ScreenSession();
  ScreenSession(ScreenSession&& other) noexcept = default;
  ScreenSession& operator=(ScreenSession&&) = delete;

  explicit operator bool() const;
  Display* display() const;
  int width() const;
  int height() const;
  // Null when the server does not share memory with this client.
  ShmImage* segment() const;
  // Hands the picture now in the segment to the caller. The segment stays
  // attached, and goes back to the keep when the bitmap is dropped.
  ScreenBitmap lend_segment();

 private:
  explicit ScreenSession(std::shared_ptr<KeptScreen> kept) : kept_(std::move(kept)) {}
  std::shared_ptr<KeptScreen> kept_;
};

}  // namespace zarn::platform::x11
