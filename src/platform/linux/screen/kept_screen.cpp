#include "kept_screen.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "selection_overlays.h"
#include "x11_screen.h"

namespace zarn::platform::x11 {

struct KeptScreen {
  std::string name;  // the DISPLAY it was opened for
  DisplayPtr display;
  std::unique_ptr<ShmImage> segment;
  int width = 0, height = 0;
  // Both guarded by keep_mutex().
  bool in_use = false;  // a selection runs on it
  bool lent = false;    // a caller holds the picture in its segment

  ~KeptScreen();
};

namespace {

std::mutex& keep_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: at exit the server may be gone, and Xlib ends the process
// when it finds that out. The system takes back the segment and the socket.
std::shared_ptr<KeptScreen>& kept_slot() {
  static auto* slot = new std::shared_ptr<KeptScreen>();
  return *slot;
}

// Whether the server is still there, without an Xlib call that would end the
// process if it is not: a closed socket reads as end of file.
bool connection_alive(Display* display) {
  const int fd = ConnectionNumber(display);
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLERR | POLLNVAL)) return false;
  if (p.revents & (POLLIN | POLLHUP)) {
    char c = 0;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  return true;
}

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

bool root_size(Display* display, int& width, int& height) {
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &w, &h, &border, &depth)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// Whether a kept connection can serve the next selection as it is.
bool still_fits(KeptScreen& kept) {
  if (kept.name != display_name() || !connection_alive(kept.display.get())) return false;
  int width = 0, height = 0;
  if (!root_size(kept.display.get(), width, height)) return false;
  return width == kept.width && height == kept.height;
}

std::shared_ptr<KeptScreen> fresh_screen() {
  auto screen = std::make_shared<KeptScreen>();
  screen->name = display_name();
  screen->display = open_display();
  if (!screen->display) return nullptr;
  Display* display = screen->display.get();
  screen->width = DisplayWidth(display, DefaultScreen(display));
  screen->height = DisplayHeight(display, DefaultScreen(display));
  if (screen->width > 0 && screen->height > 0)
    screen->segment = ShmImage::create(display, screen->width, screen->height);
  return screen;
}

// The picture of a lent segment; dropping it gives the segment back.
struct LentSegment final : ScreenBitmap::Storage {
  explicit LentSegment(std::shared_ptr<KeptScreen> s) : screen(std::move(s)) {}
  ~LentSegment() override {
    std::lock_guard lock(keep_mutex());
    screen->lent = false;
  }
  std::uint8_t* data() override { return screen->segment->data(); }
  std::shared_ptr<KeptScreen> screen;
};

}  // namespace

KeptScreen::~KeptScreen() {
  if (!display) return;
  if (connection_alive(display.get())) {
    segment.reset();
    display.reset();
    return;
  }
  // The server is gone: unmap and close without a word to it.
  if (segment) segment->abandon();
  segment.reset();
  ::close(ConnectionNumber(display.get()));
  (void)display.release();
}

ScreenSession ScreenSession::open() {
  {
    std::unique_lock lock(keep_mutex());
    std::shared_ptr<KeptScreen>& slot = kept_slot();
    if (slot && !slot->in_use && !slot->lent) {
      if (still_fits(*slot)) {
        slot->in_use = true;
        // Whatever the last selection left queued is of no interest now.
        XSync(slot->display.get(), True);
        return ScreenSession(slot);
      }
      std::shared_ptr<KeptScreen> stale = std::move(slot);
      lock.unlock();
    }
  }
  std::shared_ptr<KeptScreen> screen = fresh_screen();
  if (!screen) return {};
  screen->in_use = true;
  return ScreenSession(std::move(screen));
}

ScreenSession::~ScreenSession() {
  if (!kept_) return;
  std::shared_ptr<KeptScreen> done = std::move(kept_);
  std::unique_lock lock(keep_mutex());
  done->in_use = false;
  std::shared_ptr<KeptScreen>& slot = kept_slot();
  if (!slot && done->segment) slot = done;
  lock.unlock();
  // A connection not kept closes here, or with the last picture lent from it.
}

ScreenSession::operator bool() const { return kept_ != nullptr; }
Display* ScreenSession::display() const { return kept_->display.get(); }
int ScreenSession::width() const { return kept_->width; }
int ScreenSession::height() const { return kept_->height; }
ShmImage* ScreenSession::segment() const { return kept_->segment.get(); }

ScreenBitmap ScreenSession::lend_segment() {
  if (!kept_->segment) return {};
  std::lock_guard lock(keep_mutex());
  kept_->lent = true;
  return ScreenBitmap(kept_->width, kept_->height, std::make_unique<LentSegment>(kept_));
}

}  // namespace zarn::platform::x11

namespace zarn::platform {

void prepare_selection() {
  // Loading fonts takes longer than all the rest of the window's opening.
  prepare_labels();
  x11::ScreenSession session = x11::ScreenSession::open();
  if (!session || !session.segment()) return;
  // One read makes the server map every page of the segment; this side did at creation.
  session.segment()->read(DefaultRootWindow(session.display()), 0, 0);
}

void release_kept_screen() {
  std::shared_ptr<x11::KeptScreen> kept;
  {
    std::lock_guard lock(x11::keep_mutex());
    kept = std::move(x11::kept_slot());
  }
}

}  // namespace zarn::platform
