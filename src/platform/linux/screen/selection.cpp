// The selection window: an override-redirect window over the whole root window
// that shows the frozen screen dimmed and the dragged rectangle at full
// brightness inside a white frame.
//
// The frozen picture reaches the server once: as a pixmap sharing the grab's
// memory when the server allows it, else as one shared-memory upload. The
// dimmed picture is drawn by the server from it (Render, with a constant mask
// that halves every byte exactly), so the client never makes a second
// screen-sized buffer. Every paint writes each pixel of the damaged area
// exactly once, straight into the window, so there is nothing to flicker and
// no screen-sized back buffer either: on machines where fresh memory is dear
// those buffers cost more than all the drawing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "kept_screen.h"
#include "selection_logic.h"
#include "x11_image.h"
#include "x11_screen.h"

namespace zarn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Another client's grab (a hotkey daemon's, while its keys are still held)
// makes ours fail for a moment, so the grabs are retried for this long.
constexpr auto grab_patience = std::chrono::milliseconds(1000);
constexpr auto grab_retry_step = std::chrono::milliseconds(10);

// Render multiplies 8-bit channels by a mask with exact rounding,
// round(v * 127 / 255), which equals v / 2 rounded down for every byte value.
constexpr unsigned short half_mask = 127 * 257;

Selection failed(const char* message) {
  Selection s;
  s.kind = Selection::Kind::Failed;
  s.message = message;
  return s;
}

double ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Server resources of one window; the display connection outlives them.
struct WindowResources {
  Display* display = nullptr;
  Pixmap frozen = None, dimmed = None;
  Picture frozen_picture = None, half = None, window_picture = None;
  GC gc = nullptr, white = nullptr;
  Window window = None;
  Cursor cursor = None;
  bool pointer_grabbed = false, keyboard_grabbed = false;

  void release() {
    if (display == nullptr) return;
    if (keyboard_grabbed) XUngrabKeyboard(display, CurrentTime);
    if (pointer_grabbed) XUngrabPointer(display, CurrentTime);
    for (Picture p : {window_picture, half, frozen_picture})
      if (p != None) XRenderFreePicture(display, p);
    if (window != None) XDestroyWindow(display, window);
    if (cursor != None) XFreeCursor(display, cursor);
    for (Pixmap p : {frozen, dimmed})
      if (p != None) XFreePixmap(display, p);
    if (gc) XFreeGC(display, gc);
    if (white) XFreeGC(display, white);
    XSync(display, False);
    display = nullptr;
  }
  ~WindowResources() { release(); }
};

// Sends pixels already in the server's layout into a new pixmap, through
// shared memory when there is a segment, else through the socket.
Pixmap upload(Display* display, GC gc, x11::ShmImage* shm, std::uint8_t* data, int width, int height) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  x11::ErrorTrap trap(display);
  const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  // Pixmaps of the screen's size are what can run out of server memory.
  if (trap.failed()) return None;
  if (shm) {
    if (!shm->write(pixmap, gc)) {
      XFreePixmap(display, pixmap);
      return None;
    }
    return pixmap;
  }
  XImage* image = XCreateImage(
      display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
      reinterpret_cast<char*>(data), static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
  if (image != nullptr) {
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr;
    XDestroyImage(image);
  }
  if (image == nullptr || trap.failed()) {
    XFreePixmap(display, pixmap);
    return None;
  }
  return pixmap;
}

bool grab_keyboard(Display* display, Window window) {
  return XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
}

// The pointer is what a selection is made with, so without it there is none.
// The keyboard only gives Esc: when another client still holds it after the
// wait, the selection goes on without it and takes it on a later pointer event.
bool grab_input(Display* display, Window window, Cursor cursor, WindowResources& res) {
  const auto deadline = Clock::now() + grab_patience;
  for (;;) {
    if (!res.pointer_grabbed)
      res.pointer_grabbed =
          XGrabPointer(display, window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                       GrabModeAsync, None, cursor, CurrentTime) == GrabSuccess;
    if (!res.keyboard_grabbed) res.keyboard_grabbed = grab_keyboard(display, window);
    if (res.pointer_grabbed && res.keyboard_grabbed) return true;
    if (Clock::now() >= deadline) return res.pointer_grabbed;
    std::this_thread::sleep_for(grab_retry_step);
  }
}

Edges framed(Edges e) {
  if (e.empty()) return {};
  return Edges{e.left - 1, e.top - 1, e.right + 1, e.bottom + 1};
}

Edges bounding(Edges a, Edges b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Edges{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom)};
}

Edges intersect(Edges a, Edges b) {
  return Edges{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// `area` without `hole`, as at most four bands.
std::vector<Edges> subtract(Edges area, Edges hole) {
  const Edges cut = intersect(area, hole);
  if (cut.empty()) return {area};
  std::vector<Edges> parts = {
      {area.left, area.top, area.right, cut.top},
      {area.left, cut.bottom, area.right, area.bottom},
      {area.left, cut.top, cut.left, cut.bottom},
      {cut.right, cut.top, area.right, cut.bottom},
  };
  std::erase_if(parts, [](const Edges& e) { return e.empty(); });
  return parts;
}

}  // namespace

Selection select_area(const SelectionObserver* observer) {
  const auto start = Clock::now();
  SelectionReady ready;

  x11::ScreenSession session = x11::ScreenSession::open();
  if (!session) return failed(no_screen);
  Display* display = session.display();
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = session.width();
  const int height = session.height();
  if (width < 1 || height < 1) return failed(no_screen);

  // The frozen picture stays in its shared segment: the server reads it from
  // there, and the caller later gets it as it is.
  x11::ShmImage* frozen_shm = session.segment();
  ScreenBitmap frozen_heap;
  std::uint8_t* frozen_pixels = nullptr;
  if (frozen_shm) {
    if (!frozen_shm->read(root, 0, 0)) return failed(screen_unreadable);
    // Halving bytes and uploading as is both need the usual 8-bit layout.
    if (!frozen_shm->is_bgrx()) return failed(selection_window_failed);
    frozen_pixels = frozen_shm->data();
  } else {
    frozen_heap = x11::grab_root(display, 0, 0, width, height);
    if (!frozen_heap) return failed(screen_unreadable);
    frozen_pixels = frozen_heap.data();
  }
  ready.grabbed_ms = ms(start);

  WindowResources res;
  res.display = display;
  XGCValues values{};
  values.graphics_exposures = False;
  res.gc = XCreateGC(display, root, GCGraphicsExposures, &values);
  values.foreground = WhitePixel(display, screen);
  res.white = XCreateGC(display, root, GCGraphicsExposures | GCForeground, &values);

  if (frozen_shm) res.frozen = frozen_shm->share_as_pixmap(root);
  if (res.frozen == None) res.frozen = upload(display, res.gc, frozen_shm, frozen_pixels, width, height);
  if (res.frozen == None) return failed(no_memory_for_selection);

  int render_event = 0, render_error = 0;
  XRenderPictFormat* format = nullptr;
  if (XRenderQueryExtension(display, &render_event, &render_error))
    format = XRenderFindVisualFormat(display, DefaultVisual(display, screen));
  if (format != nullptr) {
    x11::ErrorTrap trap(display);
    res.frozen_picture = XRenderCreatePicture(display, res.frozen, format, 0, nullptr);
    const XRenderColor half{0, 0, 0, half_mask};
    res.half = XRenderCreateSolidFill(display, &half);
    if (trap.failed()) return failed(no_memory_for_selection);
  } else {
    // Without Render the dimmed copy is made here and uploaded as well.
    const std::size_t length = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::unique_ptr<x11::ShmImage> dimmed_shm;
    std::unique_ptr<std::uint8_t[]> dimmed_heap;
    std::uint8_t* dimmed_pixels = nullptr;
    if (frozen_shm) dimmed_shm = x11::ShmImage::create(display, width, height);
    if (dimmed_shm) {
      dimmed_pixels = dimmed_shm->data();
    } else {
      dimmed_heap.reset(new (std::nothrow) std::uint8_t[length]);
      if (!dimmed_heap) return failed(no_memory_for_selection);
      dimmed_pixels = dimmed_heap.get();
    }
    dim_pixels(frozen_pixels, dimmed_pixels, length);
    res.dimmed = upload(display, res.gc, dimmed_shm.get(), dimmed_pixels, width, height);
    if (res.dimmed == None) return failed(no_memory_for_selection);
  }
  XSync(display, False);
  ready.dimmed_ms = ms(start);
  ready.uploaded_ms = ready.dimmed_ms;

  {
    x11::ErrorTrap trap(display);
    res.cursor = XCreateFontCursor(display, XC_crosshair);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    attributes.cursor = res.cursor;
    attributes.event_mask =
        ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask;
    res.window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask, &attributes);
    if (trap.failed() || res.window == None) return failed(selection_window_failed);
    if (format != nullptr) res.window_picture = XRenderCreatePicture(display, res.window, format, 0, nullptr);
    XStoreName(display, res.window, "Screen ZARN");
    XClassHint hint{const_cast<char*>("screen-zarn-select"), const_cast<char*>("Screen ZARN")};
    XSetClassHint(display, res.window, &hint);
    XMapRaised(display, res.window);
    if (trap.failed()) return failed(selection_window_failed);
  }

  SelectionTracker tracker(width, height);
  const Edges screen_edges{0, 0, width, height};
  // Paints `area` of the window from the frozen picture: dimmed outside the
  // frame, white on it, as it was inside it. Each pixel is written once.
  auto paint = [&](Edges area) {
    area = intersect(area, screen_edges);
    if (area.empty()) return;
    const Edges inner = tracker.shown();
    const Edges outer = framed(inner);
    for (const Edges& e : subtract(area, outer)) {
      const auto w = static_cast<unsigned>(e.right - e.left);
      const auto h = static_cast<unsigned>(e.bottom - e.top);
      if (res.half != None)
        XRenderComposite(display, PictOpSrc, res.frozen_picture, res.half, res.window_picture, e.left, e.top, 0, 0,
                         e.left, e.top, w, h);
      else
        XCopyArea(display, res.dimmed, res.window, res.gc, e.left, e.top, w, h, e.left, e.top);
    }
    if (outer.empty()) return;
    const Edges bright = intersect(area, inner);
    if (!bright.empty())
      XCopyArea(display, res.frozen, res.window, res.gc, bright.left, bright.top,
                static_cast<unsigned>(bright.right - bright.left), static_cast<unsigned>(bright.bottom - bright.top),
                bright.left, bright.top);
    for (const Edges& e : subtract(intersect(area, outer), inner))
      XFillRectangle(display, res.window, res.white, e.left, e.top, static_cast<unsigned>(e.right - e.left),
                     static_cast<unsigned>(e.bottom - e.top));
  };

  XEvent event;
  do {
    XWindowEvent(display, res.window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  if (!grab_input(display, res.window, res.cursor, res)) return failed(selection_window_failed);
  paint(screen_edges);
  XSync(display, False);
  ready.shown_ms = ms(start);
  ready.window = res.window;
  if (observer && observer->ready) observer->ready(ready);

  Edges painted{};  // the frame's outer edges as last drawn
  auto repaint = [&] {
    const Edges outer = framed(tracker.shown());
    paint(bounding(painted, outer));
    painted = outer;
    XFlush(display);
  };

  for (bool done = false; !done;) {
    XNextEvent(display, &event);
    const bool pointer_event = event.type == ButtonPress || event.type == MotionNotify;
    if (pointer_event && !res.keyboard_grabbed) res.keyboard_grabbed = grab_keyboard(display, res.window);
    switch (event.type) {
      case Expose: {
        const XExposeEvent& e = event.xexpose;
        paint(Edges{e.x, e.y, e.x + e.width, e.y + e.height});
        break;
      }
      case ButtonPress:
        if (event.xbutton.button == Button1) {
          tracker.press(event.xbutton.x, event.xbutton.y);
          repaint();
        } else if (event.xbutton.button == Button3) {
          tracker.cancel();
          done = true;
        }
        break;
      case MotionNotify: {
        // Only the latest position matters: skip motions queued right behind
        // this one, but never past a button event, which must see its own order.
        XEvent next;
        while (XEventsQueued(display, QueuedAlready) > 0) {
          XPeekEvent(display, &next);
          if (next.type != MotionNotify) break;
          XNextEvent(display, &event);
        }
        if (tracker.move(event.xmotion.x, event.xmotion.y)) repaint();
        break;
      }
      case ButtonRelease:
        if (event.xbutton.button == Button1) done = tracker.release(event.xbutton.x, event.xbutton.y);
        break;
      case KeyPress:
        if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
          tracker.cancel();
          done = true;
        }
        break;
      default:
        break;
    }
  }
  // The shared pixmap must be gone before its segment changes hands.
  res.release();

  Selection result;
  if (!tracker.chosen()) return result;
  result.kind = Selection::Kind::Selected;
  result.rect = tracker.rect();
  result.frozen.bitmap = frozen_shm ? session.lend_segment() : std::move(frozen_heap);
  if (!result.frozen.bitmap) return failed(no_memory_for_selection);
  return result;
}

}  // namespace zarn::platform
