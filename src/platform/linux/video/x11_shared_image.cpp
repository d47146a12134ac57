#include "x11_shared_image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "x11_error_trap.h"

namespace zarn::linux_video {
namespace {

using platform::VideoError;

// What shmat answers on failure.
char* const no_address = reinterpret_cast<char*>(-1);

std::unexpected<VideoError> failure(std::string detail) {
  return std::unexpected(VideoError{VideoError::Kind::Failed, std::move(detail)});
}

bool is_bgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff && image->bytes_per_line == image->width * 4;
}

}  // namespace

std::expected<std::unique_ptr<SharedImage>, VideoError> SharedImage::create(Display* display, int width,
                                                                            int height, platform::BufferUse use) {
  if (!XShmQueryExtension(display)) return failure("the X display offers no shared memory");
  std::unique_ptr<SharedImage> self(new SharedImage());
  self->display_ = display;
  self->segment_.shmid = -1;
  self->segment_.shmaddr = no_address;
  const int screen = DefaultScreen(display);
  self->image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                                 &self->segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (self->image_ == nullptr) return failure("the X display cannot share its pixels");
  if (!is_bgrx(self->image_)) return failure("the screen's pixels are not in 32-bit BGRX layout");
  const std::size_t size = static_cast<std::size_t>(self->image_->bytes_per_line) * static_cast<std::size_t>(height);
  self->segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (self->segment_.shmid < 0) return failure(std::strerror(errno));
  self->segment_.shmaddr = static_cast<char*>(shmat(self->segment_.shmid, nullptr, 0));
  if (self->segment_.shmaddr == no_address) {
    const int error = errno;
    shmctl(self->segment_.shmid, IPC_RMID, nullptr);
    return failure(std::strerror(error));
  }
#ifdef MADV_POPULATE_WRITE
  // One call that maps every page costs far less than a fault per page later;
  // a kernel without it refuses the advice and the pages come one by one.
  if (use == platform::BufferUse::Certain) madvise(self->segment_.shmaddr, size, MADV_POPULATE_WRITE);
#endif
  self->image_->data = self->segment_.shmaddr;
  self->segment_.readOnly = False;
  X11ErrorTrap trap(display);
  const bool attached = XShmAttach(display, &self->segment_) == True;
  // A server on another machine takes the request and then refuses it.
  const bool refused = trap.failed();
  // Marked for removal now, so the segment goes with the last detach even if the process dies.
  shmctl(self->segment_.shmid, IPC_RMID, nullptr);
  if (!attached || refused) return failure("the X display cannot share memory with this program");
  self->attached_ = true;
  return self;
}

SharedImage::~SharedImage() {
  if (attached_) {
    XShmDetach(display_, &segment_);
    XSync(display_, False);
  }
  if (image_ != nullptr) {
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  if (segment_.shmaddr != no_address && segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
}

bool SharedImage::read_root(int x, int y) {
  // The read waits for its reply, and with it for its error.
  X11ErrorTrap trap(display_, X11ErrorTrap::Ending::AtOnce);
  return XShmGetImage(display_, DefaultRootWindow(display_), image_, x, y, AllPlanes) == True;
}

std::span<std::uint8_t> SharedImage::pixels() const {
  return {reinterpret_cast<std::uint8_t*>(segment_.shmaddr),
          static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(image_->height)};
}

}  // namespace zarn::linux_video
