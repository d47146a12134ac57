/*
 * Reads pixels from an X server into bitmaps, through memory shared with the server where possible
 * and through XGetImage otherwise. X reports errors asynchronously, so ErrorTrap gathers them in
 * thread-local state fed by one process-wide handler, and syncs before it answers. ShmImage owns
 * one segment that read() fills, write() draws from and into_bitmap() gives away without copying
 * when the pixels already are BGRX. grab_root() ties these together and returns an empty bitmap on
 * failure.
 */
#include "x11_image.h"

#include <algorithm>

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace zarn::platform::x11 {
namespace {

// The error handler is process-wide in Xlib; ours records errors of the
// connections trapped on the current thread and passes every other error on
// to whoever was installed before (the toolkit, usually).
thread_local ErrorTrap* t_trap = nullptr;
// The display of the innermost trap. Errors of another connection on this thread don't match it
// and go to the previous handler.
thread_local Display* t_trap_display = nullptr;
thread_local bool t_error = false;
XErrorHandler g_previous = nullptr;
std::once_flag g_install_once;

int on_x_error(Display* display, XErrorEvent* event) {
  if (t_trap != nullptr && display == t_trap_display) {
    t_error = true;
    return 0;
  }
  return g_previous ? g_previous(display, event) : 0;
}

// Who allocated the pixels, and so who frees them.
enum class Allocator { Xlib, Program };

// Frees with the allocator that made the pixels: XFree for data taken over from an XImage,
// delete[] for a converted copy.
struct HeapStorage final : ScreenBitmap::Storage {
  HeapStorage(std::uint8_t* p, Allocator owner) : pixels(p), allocator(owner) {}
  ~HeapStorage() override {
    if (allocator == Allocator::Xlib)
      XFree(pixels);
    else
      delete[] pixels;
  }
  std::uint8_t* data() override { return pixels; }
  std::uint8_t* pixels;
  Allocator allocator;
};

// Holds a segment already marked for removal by ShmImage::create, so detaching the last mapping
// also frees the memory.
struct ShmStorage final : ScreenBitmap::Storage {
  explicit ShmStorage(void* p) : address(p) {}
  ~ShmStorage() override { shmdt(address); }
  std::uint8_t* data() override { return static_cast<std::uint8_t*>(address); }
  void* address;
};

// True when the rows can be used as they are: blue in the lowest byte, four bytes per pixel and no
// padding at the end of a row.
bool image_is_bgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff && image->bytes_per_line == image->width * 4;
}

// Stretches a channel of any width to 0..255. With mask 0xf800 the shift is 11 and max is 31, so a
// raw 16 becomes 16 * 255 / 31 = 131. A zero mask returns early, as max would be 0 and the
// division would fail.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

void DisplayCloser::operator()(Display* d) const { XCloseDisplay(d); }

DisplayPtr open_display() {
  // Traps record nothing until this handler is in place, so it is installed before the connection
  // opens, and once only: a second install would make g_previous point at on_x_error itself.
  std::call_once(g_install_once, [] { g_previous = XSetErrorHandler(on_x_error); });
  return DisplayPtr(XOpenDisplay(nullptr));
}

// Traps nest per thread through outer_, so they must end in reverse order, on the thread that made
// them.
ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_trap) {
  t_trap = this;
  t_trap_display = display;
  t_error = false;
}

ErrorTrap::~ErrorTrap() {
  // Waits for errors of requests still under way while this trap is in force; later they would
  // reach the outer trap or the previous handler.
  XSync(display_, False);
  t_trap = outer_;
  t_trap_display = outer_ ? outer_->display_ : nullptr;
  t_error = false;
}

// Syncs so that the server has handled every request sent so far, then clears the flag: a second
// call reports only errors that came after the first.
bool ErrorTrap::failed() {
  XSync(display_, False);
  const bool failed = t_error;
  t_error = false;
  return failed;
}

// As many rows as fit in 256 KiB, at least one and at most the height. A width of 1920 takes 7680
// bytes a row, so 262144 / 7680 gives 34 rows; a row wider than the band still gives 1.
int band_rows_for(int width, int height) {
  constexpr int band_bytes = 256 * 1024;
  return std::clamp(band_bytes / std::max(width * 4, 1), 1, std::max(height, 1));
}

bool has_shm(Display* display) { return XShmQueryExtension(display) == True; }

std::unique_ptr<ShmImage> ShmImage::create(Display* display, int width, int height) {
  if (width <= 0 || height <= 0 || !has_shm(display)) return nullptr;
  const int screen = DefaultScreen(display);
  std::unique_ptr<ShmImage> self(new ShmImage());
  self->display_ = display;
  self->width_ = width;
  self->height_ = height;
  // These two values mean "nothing to release" to the destructor, which runs on each early return
  // below.
  self->info_.shmid = -1;
  self->info_.shmaddr = reinterpret_cast<char*>(-1);
  self->image_ =
      XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                      ZPixmap, nullptr, &self->info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (self->image_ == nullptr) return nullptr;
  // Sized by the image's own row length, which may include padding beyond the visible pixels.
  const std::size_t size = static_cast<std::size_t>(self->image_->bytes_per_line) * static_cast<std::size_t>(height);
  self->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (self->info_.shmid < 0) return nullptr;
  self->info_.shmaddr = static_cast<char*>(shmat(self->info_.shmid, nullptr, 0));
  if (self->info_.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(self->info_.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  self->image_->data = self->info_.shmaddr;
#ifdef MADV_POPULATE_WRITE
  // One call that maps every page costs far less than a fault per page later;
  // a kernel without it refuses the advice and nothing changes.
  madvise(self->info_.shmaddr, size, MADV_POPULATE_WRITE);
#endif
  self->info_.readOnly = False;
  ErrorTrap trap(display);
  const bool attached = XShmAttach(display, &self->info_) == True;
  // A server on another machine accepts the request and then fails it.
  const bool failed = trap.failed();
  // Removal waits for the sync in failed(), by which time the server has attached or refused. The
  // memory then lives only as long as something is attached, so a crash leaves no segment behind.
  shmctl(self->info_.shmid, IPC_RMID, nullptr);
  if (!attached || failed) return nullptr;
  self->attached_ = true;
  return self;
}

ShmImage::~ShmImage() {
  if (attached_) {
    XShmDetach(display_, &info_);
    XSync(display_, False);
  }
  if (image_ != nullptr) {
    // The pixels belong to the segment, which is detached below, so the image lets go of them
    // first.
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  // After into_bitmap() the address is null and the id is -1, so neither branch touches the
  // segment the bitmap now owns.
  if (info_.shmaddr != reinterpret_cast<char*>(-1) && info_.shmaddr != nullptr) {
    shmdt(info_.shmaddr);
  } else if (info_.shmid >= 0) {
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
}

bool ShmImage::read(Drawable drawable, int x, int y) {
  ErrorTrap trap(display_);
  const bool ok = XShmGetImage(display_, drawable, image_, x, y, AllPlanes) == True;
  // failed() comes first so that the sync and the clearing of the flag happen even when the call
  // itself returned false.
  return !trap.failed() && ok;
}

bool ShmImage::write(Drawable drawable, GC gc) {
  ErrorTrap trap(display_);
  XShmPutImage(display_, drawable, gc, image_, 0, 0, 0, 0, static_cast<unsigned>(width_),
               static_cast<unsigned>(height_), False);
  // The sync also means the server has finished reading the segment, so the caller may change the
  // pixels once this returns.
  return !trap.failed();
}

// The pixmap uses the segment itself as its storage, so nothing is copied. None means the server
// can't do this; otherwise the caller has to free the pixmap, as the destructor doesn't.
Pixmap ShmImage::share_as_pixmap(Drawable on) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display_, &major, &minor, &pixmaps) || !pixmaps || XShmPixmapFormat(display_) != ZPixmap)
    return None;
  ErrorTrap trap(display_);
  const int screen = DefaultScreen(display_);
  const Pixmap pixmap =
      XShmCreatePixmap(display_, on, info_.shmaddr, &info_, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_), static_cast<unsigned>(DefaultDepth(display_, screen)));
  if (trap.failed()) return None;
  return pixmap;
}

std::uint8_t* ShmImage::data() const { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }

bool ShmImage::is_bgrx() const { return image_is_bgrx(image_); }

// For BGRX the segment moves into the bitmap and this image must not be read or written again.
// Other layouts are converted into a new buffer and the segment stays here.
ScreenBitmap ShmImage::into_bitmap() {
  if (!is_bgrx()) {
    ScreenBitmap converted = bitmap_from_image(image_);
    return converted;
  }
  if (attached_) {
    XShmDetach(display_, &info_);
    XSync(display_, False);
    attached_ = false;
  }
  auto storage = std::make_unique<ShmStorage>(info_.shmaddr);
  info_.shmaddr = nullptr;
  info_.shmid = -1;
  return ScreenBitmap(width_, height_, std::move(storage));
}

ScreenBitmap bitmap_from_image(XImage* image) {
  const std::size_t size = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4;
  std::uint8_t* out = new (std::nothrow) std::uint8_t[size];
  if (out == nullptr) return {};
  // Takes the start of the buffer before the loop moves out along it.
  auto storage = std::make_unique<HeapStorage>(out, Allocator::Program);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out[0] = channel(pixel, image->blue_mask);
      out[1] = channel(pixel, image->green_mask);
      out[2] = channel(pixel, image->red_mask);
      out[3] = 0;
      out += 4;
    }
  }
  return ScreenBitmap(image->width, image->height, std::move(storage));
}

ScreenBitmap grab_root(Display* display, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const Window root = DefaultRootWindow(display);
  if (auto shm = ShmImage::create(display, width, height)) {
    // A failed read ends the grab; the socket path serves only when no shared image could be made.
    if (!shm->read(root, x, y)) return {};
    return shm->into_bitmap();
  }
  // Without shared memory (a remote server) the pixels come through the socket.
  ErrorTrap trap(display);
  XImage* image =
      XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (trap.failed() || image == nullptr) {
    if (image) XDestroyImage(image);
    return {};
  }
  ScreenBitmap bitmap;
  if (image_is_bgrx(image)) {
    bitmap = ScreenBitmap(width, height,
                          std::make_unique<HeapStorage>(reinterpret_cast<std::uint8_t*>(image->data), Allocator::Xlib));
    // The bitmap owns the data now; left in place, XDestroyImage would free it under the bitmap.
    image->data = nullptr;
  } else {
    bitmap = bitmap_from_image(image);
  }
  XDestroyImage(image);
  return bitmap;
}

}  // namespace zarn::platform::x11
