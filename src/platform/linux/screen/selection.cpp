// The selection window: an override-redirect window over the whole root window
// that shows the frozen screen dimmed and the dragged rectangle at full
// brightness inside a white frame, with a dark line outside the frame so that
// it shows on light pictures too. Small opaque pictures lie over it: the
// selection's size, a hint before the drag and a magnifier at the pointer.
//
// The frozen picture reaches the server once: as a pixmap sharing the grab's
// memory when the server allows it, else as one shared-memory upload. The
// dimmed picture is drawn by the server from it (Render, with a constant mask
// that halves every byte exactly), so the client never makes a second
// screen-sized buffer. Every paint writes each pixel of the damaged area
// exactly once, straight into the window, so there is nothing to flicker and
// no screen-sized back buffer either: on machines where fresh memory is dear
// those buffers cost more than all the drawing. The small pictures are made in
// memory and written over their own area only, in place of what lies under them.
//
// Before a drag the window under the pointer is shown as a drag would show
// it, and a click takes it. While dragging, Space held moves the rectangle and
// the arrow keys move the pointer, and with it the dragged corner, a pixel.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kept_screen.h"
#include "selection_layout.h"
#include "selection_logic.h"
#include "selection_overlays.h"
#include "x11_image.h"
#include "x11_screen.h"
#include "x11_windows.h"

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
  GC gc = nullptr, white = nullptr, dark = nullptr;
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
    if (dark) XFreeGC(display, dark);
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

// `e` grown by `by` pixels on every side.
Edges framed(Edges e, std::int32_t by) {
  if (e.empty()) return {};
  return Edges{e.left - by, e.top - by, e.right + by, e.bottom + by};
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
  // An intersection that came out empty may have its edges crossed.
  if (area.empty()) return {};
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

// `areas` without `hole`.
std::vector<Edges> subtract(const std::vector<Edges>& areas, Edges hole) {
  std::vector<Edges> parts;
  for (const Edges& area : areas)
    for (const Edges& part : subtract(area, hole)) parts.push_back(part);
  return parts;
}

// Writes `part` of a small picture lying at `at` into the window.
void put_picture(Display* display, Window window, GC gc, const OverlayPicture& picture, Edges at, Edges part) {
  const int screen = DefaultScreen(display);
  XImage* image =
      XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                   ZPixmap, 0, reinterpret_cast<char*>(const_cast<std::uint32_t*>(picture.pixels.data())),
                   static_cast<unsigned>(picture.size.width), static_cast<unsigned>(picture.size.height), 32,
                   picture.size.width * 4);
  if (image == nullptr) return;
  XPutImage(display, window, gc, image, part.left - at.left, part.top - at.top, part.left, part.top,
            static_cast<unsigned>(width_of(part)), static_cast<unsigned>(height_of(part)));
  image->data = nullptr;
  XDestroyImage(image);
}

// Moves the pointer one pixel the arrow's way; the motion that follows moves
// the dragged corner, so the pointer and the corner stay together.
void nudge_pointer(Display* display, KeySym arrow) {
  const int dx = arrow == XK_Left ? -1 : arrow == XK_Right ? 1 : 0;
  const int dy = arrow == XK_Up ? -1 : arrow == XK_Down ? 1 : 0;
  XWarpPointer(display, None, None, 0, 0, 0, 0, dx, dy);
  XFlush(display);
}

// The desktop's scale for text, from the Xft.dpi resource that desktops set
// on scaled-up screens.
int label_scale(Display* display) {
  const char* dpi = XGetDefault(display, "Xft", "dpi");
  return label_scale_for_dpi(dpi ? std::strtod(dpi, nullptr) : 0);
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
  // The windows as they were at the frozen moment, which the picture shows.
  const std::vector<Edges> windows = x11::stacked_windows(display, root);

  WindowResources res;
  res.display = display;
  XGCValues values{};
  values.graphics_exposures = False;
  res.gc = XCreateGC(display, root, GCGraphicsExposures, &values);
  values.foreground = WhitePixel(display, screen);
  res.white = XCreateGC(display, root, GCGraphicsExposures | GCForeground, &values);
  values.foreground = BlackPixel(display, screen);
  res.dark = XCreateGC(display, root, GCGraphicsExposures | GCForeground, &values);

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
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask;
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
  const Size screen_size{width, height};

  // The small pictures over the frozen screen and where they lie now (empty
  // edges when not shown), the magnifier above the readout above the hint.
  const int scale = label_scale(display);
  const OverlayPicture hint = label_picture(
      windows.empty() ? "Drag to select \u00b7 Esc to cancel" : "Drag to select or click a window \u00b7 Esc to cancel",
      scale);
  OverlayPicture magnifier, readout;
  std::string readout_text;
  Point pointer{};
  bool pointer_known = false;
  struct Placed {
    const OverlayPicture* picture;
    Edges at;
  };
  std::array<Placed, 3> overlays = {Placed{&magnifier, {}}, Placed{&readout, {}}, Placed{&hint, {}}};
  auto place_overlays = [&] {
    for (Placed& o : overlays) o.at = {};
    const Edges chosen = tracker.shown();
    if (!chosen.empty()) {
      if (const std::string text = size_text(chosen); text != readout_text) {
        readout = label_picture(text, scale);
        readout_text = text;
      }
      if (!readout.empty()) overlays[1].at = place_readout(chosen, readout.size, screen_size);
    }
    if (!pointer_known) return;
    magnifier = magnifier_picture(frozen_pixels, width, height, pointer);
    overlays[0].at = place_magnifier(pointer, screen_size);
    if (!tracker.dragging() && !hint.empty())
      overlays[2].at = place_hint(pointer, hint.size, screen_size, overlays[0].at);
  };

  // Paints `area` from the frozen picture: dimmed outside the frame, white on
  // it, dark on the line around it, as it was inside it.
  auto paint_frozen = [&](Edges area) {
    const Edges inner = tracker.shown();
    const Edges frame = framed(inner, 1);
    const Edges outer = framed(inner, frame_reach);
    for (const Edges& e : subtract(area, outer)) {
      const auto w = static_cast<unsigned>(width_of(e));
      const auto h = static_cast<unsigned>(height_of(e));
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
                static_cast<unsigned>(width_of(bright)), static_cast<unsigned>(height_of(bright)), bright.left,
                bright.top);
    auto fill = [&](GC gc, const Edges& e) {
      XFillRectangle(display, res.window, gc, e.left, e.top, static_cast<unsigned>(width_of(e)),
                     static_cast<unsigned>(height_of(e)));
    };
    for (const Edges& e : subtract(intersect(area, frame), inner)) fill(res.white, e);
    for (const Edges& e : subtract(intersect(area, outer), frame)) fill(res.dark, e);
  };

  // Paints `area` of the window: the small pictures where they lie, and the
  // frozen picture elsewhere. Each pixel is written once.
  auto paint = [&](Edges area) {
    area = intersect(area, screen_edges);
    if (area.empty()) return;
    std::vector<Edges> rest = {area};
    for (const Placed& o : overlays) {
      if (o.at.empty()) continue;
      for (const Edges& e : rest)
        if (const Edges part = intersect(e, o.at); !part.empty())
          put_picture(display, res.window, res.gc, *o.picture, o.at, part);
      rest = subtract(rest, o.at);
    }
    for (const Edges& e : rest) paint_frozen(e);
  };

  XEvent event;
  do {
    XWindowEvent(display, res.window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  if (!grab_input(display, res.window, res.cursor, res)) return failed(selection_window_failed);
  {
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    pointer_known = XQueryPointer(display, res.window, &root_return, &child, &root_x, &root_y, &x, &y, &mask) == True;
    pointer = {x, y};
    if (pointer_known) tracker.hover(window_at(windows, x, y));
  }
  // Space held must come as one press and one release, not the keyboard's repeats.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  place_overlays();
  paint(screen_edges);
  XSync(display, False);
  ready.shown_ms = ms(start);
  ready.window = res.window;
  if (observer && observer->ready) observer->ready(ready);

  Edges painted{};  // the frame's outer edges as last drawn
  // Paints what the last change touched: the frame's old and new extent and
  // each small picture's old and new place, each pixel once.
  auto repaint = [&] {
    std::vector<Edges> damage;
    for (const Placed& o : overlays) damage.push_back(o.at);
    place_overlays();
    for (const Placed& o : overlays) damage.push_back(o.at);
    const Edges outer = framed(tracker.shown(), frame_reach);
    damage.push_back(bounding(painted, outer));
    painted = outer;
    for (std::size_t i = 0; i < damage.size(); ++i) {
      std::vector<Edges> fresh = {damage[i]};
      for (std::size_t j = 0; j < i; ++j) fresh = subtract(fresh, damage[j]);
      for (const Edges& e : fresh) paint(e);
    }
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
          pointer = {event.xbutton.x, event.xbutton.y};
          pointer_known = true;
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
        // The magnifier and the hint follow the pointer before the drag as well.
        pointer = {event.xmotion.x, event.xmotion.y};
        pointer_known = true;
        if (!tracker.dragging()) tracker.hover(window_at(windows, pointer.x, pointer.y));
        tracker.move(event.xmotion.x, event.xmotion.y);
        repaint();
        break;
      }
      case ButtonRelease:
        if (event.xbutton.button == Button1) done = tracker.release(event.xbutton.x, event.xbutton.y);
        break;
      case KeyPress:
        switch (XLookupKeysym(&event.xkey, 0)) {
          case XK_Escape:
            tracker.cancel();
            done = true;
            break;
          case XK_space:
            tracker.set_mode(DragMode::Move);
            break;
          case XK_Left:
          case XK_Right:
          case XK_Up:
          case XK_Down:
            nudge_pointer(display, XLookupKeysym(&event.xkey, 0));
            break;
          default:
            break;
        }
        break;
      case KeyRelease:
        if (XLookupKeysym(&event.xkey, 0) == XK_space) tracker.set_mode(DragMode::Grow);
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
