#pragma once
// Pieces shared by the grabbing functions and the selection window: a display
// connection of our own, a trap for X errors on it, and grabbed images kept in
// shared memory so that neither grabbing nor uploading goes through the socket.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

#include "platform/screen.h"

namespace zarn::platform::x11 {

struct DisplayCloser {
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A private connection, so the capture thread never shares the toolkit's.
// Errors on it are recorded by ErrorTrap instead of ending the process.
DisplayPtr open_display();

// Collects X errors raised on `display` while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer everything sent so far and tells whether
  // any of it failed since the last call.
  bool failed();

 private:
  Display* display_;
  ErrorTrap* outer_;
};

// An image whose pixels live in a shared-memory segment attached to the server.
// The segment is marked for removal as soon as both sides have attached, so it
// disappears with the last detach even if the process dies.
class ShmImage {
 public:
  static std::unique_ptr<ShmImage> create(Display* display, int width, int height);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Reads the rectangle of `drawable` at (x, y); false when the server refused.
  bool read(Drawable drawable, int x, int y);
  // Copies the pixels into `drawable` at (0, 0), waiting until the server is done.
  bool write(Drawable drawable, GC gc);
  std::uint8_t* data() const;
  // A pixmap that shares this image's memory, or None when the server cannot
  // do that. Free it before the image goes away.
  Pixmap share_as_pixmap(Drawable on);
  // True when the server's pixel layout is the BGRX the rest of the program expects.
  bool is_bgrx() const;
  // Detaches from the server and hands the local mapping over to a bitmap.
  ScreenBitmap into_bitmap();
  // For a server that is gone: forget the attachment, so that only the local
  // mapping is undone and nothing is said to the server.
  void abandon() { attached_ = false; }

 private:
  ShmImage() = default;
  Display* display_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  int width_ = 0, height_ = 0;
};

// Rows of a `width`-pixel screen read per band when a picture is streamed
// through one small segment. Both sides pay a page fault per fresh page of the
// segment and each band costs a round trip; about 256 KB balances the two.
int band_rows_for(int width, int height);

// True when the server offers shared memory to this client.
bool has_shm(Display* display);

// Reads a rectangle of the root window into a bitmap, via shared memory when
// the server offers it, else via a plain image request. Empty on failure.
ScreenBitmap grab_root(Display* display, int x, int y, int width, int height);

// Converts an image in any TrueColor layout to BGRX; used when the server's
// layout differs from the usual one.
ScreenBitmap bitmap_from_image(XImage* image);

}  // namespace zarn::platform::x11
