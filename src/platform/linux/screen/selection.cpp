// The selection window: an override-redirect window over the whole root window
// that shows the frozen screen dimmed and the dragged rectangle at full
// brightness. Both pictures are uploaded to the server once; each frame is
// composed by server-side copies in a back-buffer pixmap and only the changed
// area is copied to the window, so a drag never resends the screen and never
// flickers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "platform/screen.h"
#include "selection_logic.h"
#include "x11_image.h"

namespace zarn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Another client's grab (typically the hotkey's own, while its keys are still
// held) makes ours fail for a moment, so the grabs are retried for this long.
constexpr auto kGrabPatience = std::chrono::milliseconds(1000);
constexpr auto kGrabRetryStep = std::chrono::milliseconds(10);

Selection failed(const char* message) {
  Selection s;
  s.kind = Selection::Kind::failed;
  s.message = message;
  return s;
}

double ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Server resources of one window; the display connection outlives it.
struct WindowResources {
  Display* display = nullptr;
  Pixmap frozen = None, dimmed = None, back = None;
  GC gc = nullptr, white = nullptr;
  Window window = None;
  Cursor cursor = None;
  bool pointer_grabbed = false, keyboard_grabbed = false;

  ~WindowResources() {
    if (display == nullptr) return;
    if (keyboard_grabbed) XUngrabKeyboard(display, CurrentTime);
    if (pointer_grabbed) XUngrabPointer(display, CurrentTime);
    if (window != None) XDestroyWindow(display, window);
    if (cursor != None) XFreeCursor(display, cursor);
    for (Pixmap p : {frozen, dimmed, back})
      if (p != None) XFreePixmap(display, p);
    if (gc) XFreeGC(display, gc);
    if (white) XFreeGC(display, white);
    XSync(display, False);
  }
};

// Sends pixels already in the server's layout into a pixmap, through shared
// memory when there is a segment, else through the socket.
bool upload(Display* display, Pixmap target, GC gc, x11::ShmImage* shm, std::uint8_t* data,
            int width, int height) {
  if (shm) return shm->write(target, gc);
  const int screen = DefaultScreen(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                               static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                               reinterpret_cast<char*>(data), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (image == nullptr) return false;
  x11::ErrorTrap trap(display);
  XPutImage(display, target, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;
  XDestroyImage(image);
  return !trap.failed();
}

bool grab_input(Display* display, Window window, Cursor cursor, WindowResources& res) {
  const auto deadline = Clock::now() + kGrabPatience;
  for (;;) {
    if (!res.pointer_grabbed)
      res.pointer_grabbed =
          XGrabPointer(display, window, False,
                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                       GrabModeAsync, None, cursor, CurrentTime) == GrabSuccess;
    if (!res.keyboard_grabbed)
      res.keyboard_grabbed = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync,
                                           CurrentTime) == GrabSuccess;
    if (res.pointer_grabbed && res.keyboard_grabbed) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kGrabRetryStep);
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

}  // namespace

Selection select_area(const SelectionObserver* observer) {
  const auto start = Clock::now();
  SelectionReady ready;

  auto display_owner = x11::open_display();
  if (!display_owner) return failed(kNoScreen);
  Display* display = display_owner.get();
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  if (width < 1 || height < 1) return failed(kNoScreen);

  // The frozen picture: kept in its shared segment so that uploading it costs
  // the server one memory copy, and later handed to the caller as it is.
  std::unique_ptr<x11::ShmImage> frozen_shm = x11::ShmImage::create(display, width, height);
  ScreenBitmap frozen_heap;
  std::uint8_t* frozen_pixels = nullptr;
  if (frozen_shm) {
    if (!frozen_shm->read(root, 0, 0)) return failed(kScreenUnreadable);
    // Dimming by halving bytes and uploading as is need the usual 8-bit layout.
    if (!frozen_shm->is_bgrx()) return failed(kSelectionWindowFailed);
    frozen_pixels = frozen_shm->data();
  } else {
    frozen_heap = x11::grab_root(display, 0, 0, width, height);
    if (!frozen_heap) return failed(kScreenUnreadable);
    frozen_pixels = frozen_heap.data();
  }
  ready.grabbed_ms = ms(start);

  const std::size_t length = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::unique_ptr<x11::ShmImage> dimmed_shm;
  std::unique_ptr<std::uint8_t[]> dimmed_heap;
  std::uint8_t* dimmed_pixels = nullptr;
  if (frozen_shm) dimmed_shm = x11::ShmImage::create(display, width, height);
  if (dimmed_shm) {
    dimmed_pixels = dimmed_shm->data();
  } else {
    dimmed_heap.reset(new (std::nothrow) std::uint8_t[length]);
    if (!dimmed_heap) return failed(kNoMemoryForSelection);
    dimmed_pixels = dimmed_heap.get();
  }
  dim_pixels(frozen_pixels, dimmed_pixels, length);
  ready.dimmed_ms = ms(start);

  WindowResources res;
  res.display = display;
  {
    x11::ErrorTrap trap(display);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    res.frozen = XCreatePixmap(display, root, w, h, depth);
    res.dimmed = XCreatePixmap(display, root, w, h, depth);
    res.back = XCreatePixmap(display, root, w, h, depth);
    XGCValues values{};
    values.graphics_exposures = False;
    res.gc = XCreateGC(display, root, GCGraphicsExposures, &values);
    values.foreground = WhitePixel(display, screen);
    res.white = XCreateGC(display, root, GCGraphicsExposures | GCForeground, &values);
    // Pixmaps of the screen's size are what can run out of server memory.
    if (trap.failed()) return failed(kNoMemoryForSelection);
  }
  if (!upload(display, res.frozen, res.gc, frozen_shm.get(), frozen_pixels, width, height) ||
      !upload(display, res.dimmed, res.gc, dimmed_shm.get(), dimmed_pixels, width, height))
    return failed(kNoMemoryForSelection);
  dimmed_shm.reset();
  dimmed_heap.reset();
  XCopyArea(display, res.dimmed, res.back, res.gc, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height), 0, 0);
  XSync(display, False);
  ready.uploaded_ms = ms(start);

  {
    x11::ErrorTrap trap(display);
    res.cursor = XCreateFontCursor(display, XC_crosshair);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    attributes.cursor = res.cursor;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | KeyPressMask | StructureNotifyMask;
    res.window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                               CopyFromParent,
                               CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask,
                               &attributes);
    if (trap.failed() || res.window == None) return failed(kSelectionWindowFailed);
    XStoreName(display, res.window, "Screen ZARN");
    XClassHint hint{const_cast<char*>("screen-zarn-select"), const_cast<char*>("Screen ZARN")};
    XSetClassHint(display, res.window, &hint);
    XMapRaised(display, res.window);
    if (trap.failed()) return failed(kSelectionWindowFailed);
  }
  XEvent event;
  do {
    XWindowEvent(display, res.window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  if (!grab_input(display, res.window, res.cursor, res)) return failed(kSelectionWindowFailed);
  XCopyArea(display, res.back, res.window, res.gc, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height), 0, 0);
  XSync(display, False);
  ready.shown_ms = ms(start);
  ready.window = res.window;
  if (observer && observer->ready) observer->ready(ready);

  SelectionTracker tracker(width, height);
  Edges painted{};  // the frame's outer edges as last drawn
  auto repaint = [&] {
    const Edges inner = tracker.shown();
    const Edges outer = framed(inner);
    Edges damage = bounding(painted, outer);
    damage = Edges{std::max(damage.left, 0), std::max(damage.top, 0),
                   std::min(damage.right, width), std::min(damage.bottom, height)};
    painted = outer;
    if (damage.empty()) return;
    const auto dw = static_cast<unsigned>(damage.right - damage.left);
    const auto dh = static_cast<unsigned>(damage.bottom - damage.top);
    XCopyArea(display, res.dimmed, res.back, res.gc, damage.left, damage.top, dw, dh, damage.left,
              damage.top);
    if (!inner.empty()) {
      const auto iw = static_cast<unsigned>(inner.right - inner.left);
      const auto ih = static_cast<unsigned>(inner.bottom - inner.top);
      XCopyArea(display, res.frozen, res.back, res.gc, inner.left, inner.top, iw, ih, inner.left,
                inner.top);
      XRectangle frame[4] = {
          {static_cast<short>(outer.left), static_cast<short>(outer.top),
           static_cast<unsigned short>(iw + 2), 1},
          {static_cast<short>(outer.left), static_cast<short>(inner.bottom),
           static_cast<unsigned short>(iw + 2), 1},
          {static_cast<short>(outer.left), static_cast<short>(inner.top), 1,
           static_cast<unsigned short>(ih)},
          {static_cast<short>(inner.right), static_cast<short>(inner.top), 1,
           static_cast<unsigned short>(ih)},
      };
      XFillRectangles(display, res.back, res.white, frame, 4);
    }
    XCopyArea(display, res.back, res.window, res.gc, damage.left, damage.top, dw, dh, damage.left,
              damage.top);
    XFlush(display);
  };

  for (bool done = false; !done;) {
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose: {
        const XExposeEvent& e = event.xexpose;
        XCopyArea(display, res.back, res.window, res.gc, e.x, e.y, static_cast<unsigned>(e.width),
                  static_cast<unsigned>(e.height), e.x, e.y);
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
        // Only the latest position matters; skip the ones already queued behind it.
        while (XCheckTypedWindowEvent(display, res.window, MotionNotify, &event)) {
        }
        if (tracker.move(event.xmotion.x, event.xmotion.y)) repaint();
        break;
      }
      case ButtonRelease:
        if (event.xbutton.button == Button1)
          done = tracker.release(event.xbutton.x, event.xbutton.y);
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

  Selection result;
  if (!tracker.chosen()) return result;
  result.kind = Selection::Kind::selected;
  result.rect = tracker.rect();
  result.frozen.bitmap = frozen_shm ? frozen_shm->into_bitmap() : std::move(frozen_heap);
  if (!result.frozen.bitmap) return failed(kNoMemoryForSelection);
  return result;
}

}  // namespace zarn::platform
