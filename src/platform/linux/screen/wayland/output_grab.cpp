/*
 * Opens its own client connection to the compositor, learns the outputs and their layout, and
 * copies what they show into bitmaps through shared memory. open_connection fills a Connection in
 * two roundtrips: the first binds the globals, the second collects scales and positions.
 * copy_output then runs one screencopy request at a time, dispatching events while the listeners
 * write into a Frame. The listeners get raw pointers to Globals, Output and Frame, so those
 * objects must keep their addresses while their proxies live. Failures come back as messages, and
 * destructors release what was opened.
 */
#include "output_grab.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

#include "screencopy_protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace zarn::platform::wayland {
namespace {

// The bytes start out uninitialised, so whoever allocates this has to write all of them, as
// to_bitmap does row by row.
struct HeapPixels final : ScreenBitmap::Storage {
  explicit HeapPixels(std::size_t bytes) : pixels(new std::uint8_t[bytes]) {}
  std::uint8_t* data() override { return pixels.get(); }
  std::unique_ptr<std::uint8_t[]> pixels;
};

// Connection destroys both proxies. The numbers keep these defaults until an event replaces them,
// and `layout` stays null when there is no xdg-output manager.
struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* layout = nullptr;
  std::int32_t x = 0, y = 0, width = 0, height = 0, scale = 1;
};

// A null pointer here means that the compositor did not announce that global.
struct Globals {
  wl_shm* shm = nullptr;
  wl_proxy* screencopy = nullptr;
  zxdg_output_manager_v1* layouts = nullptr;
  // Adding at the end of a deque leaves earlier elements where they are; a vector would move them
  // as it grows.
  std::deque<Output> outputs;  // the listeners hold their addresses
};

// wl_output's own position is not the layout's on wlroots (it reads 0, 0);
// xdg-output tells where each output lies.
void on_output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                        const char*, const char*, std::int32_t) {}
// The empty handlers are needed: libwayland aborts the program when an event arrives for a
// listener entry that is null.
void on_output_mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void on_output_done(void*, wl_output*) {}
void on_output_scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void on_output_text(void*, wl_output*, const char*) {}
const wl_output_listener output_listener = {
    .geometry = on_output_geometry,
    .mode = on_output_mode,
    .done = on_output_done,
    .scale = on_output_scale,
    .name = on_output_text,
    .description = on_output_text,
};

// Can run in any dispatch on this connection, also while copy_output waits, so copy_some may read
// a newer position after a copy than before it.
void on_layout_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->x = x;
  output->y = y;
}
void on_layout_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->width = width;
  output->height = height;
}
void on_layout_done(void*, zxdg_output_v1*) {}
void on_layout_text(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener layout_listener = {
    .logical_position = on_layout_position,
    .logical_size = on_layout_size,
    .done = on_layout_done,
    .name = on_layout_text,
    .description = on_layout_text,
};

// Binds the globals used here and passes over the rest. Asking for more than the announced version
// is a protocol error, hence the min: an output global at version 4 is bound at 2, one at version
// 1 stays at 1. The cap also keeps out events of later versions.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  const std::string_view kind = interface;
  if (kind == wl_shm_interface.name) {
    globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == zxdg_output_manager_v1_interface.name) {
    globals->layouts = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
  } else if (kind == screencopy_manager_name) {
    globals->screencopy = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &screencopy_manager_interface, 1));
  } else if (kind == wl_output_interface.name) {
    // Version 2 brings the scale.
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
    // The listener gets the address of the stored element, not of a local, because the scale event
    // arrives in a later dispatch.
    Output& added = globals->outputs.emplace_back(Output{output});
    wl_output_add_listener(output, &output_listener, &added);
  }
}
// A vanished output keeps its entry, so the indices passed to copy_some keep their meaning.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

// Moves from Waiting to Described when the compositor names the buffer it wants, then to Ready
// once the pixels are written. Failed can come in either phase, and the wait loops in copy_output
// end on any change from the state they wait in.
struct Frame {
  enum class State { Waiting, Described, Ready, Failed };
  State state = State::Waiting;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
};

// Replaces the whole frame, which also clears the flags; the flags event belongs to the copy and
// comes after this one.
void on_frame_buffer(void* data, wl_proxy*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride) {
  auto* frame = static_cast<Frame*>(data);
  *frame = Frame{Frame::State::Described, format, width, height, stride, 0};
}
void on_frame_flags(void* data, wl_proxy*, std::uint32_t flags) { static_cast<Frame*>(data)->flags = flags; }
void on_frame_ready(void* data, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Frame*>(data)->state = Frame::State::Ready;
}
void on_frame_failed(void* data, wl_proxy*) { static_cast<Frame*>(data)->state = Frame::State::Failed; }
// The entries must stand in the protocol's event order, because libwayland picks the handler by
// event number.
const ScreencopyFrameListener frame_listener = {on_frame_buffer, on_frame_flags, on_frame_ready, on_frame_failed};

// Shared memory the compositor copies a frame into. Its pages are made in
// one go: page by page, faulting them in costs more than the copy.
class SharedPixels final : public ScreenBitmap::Storage {
 public:
  // The constructor does not throw when the system refuses the memory: data() is then null, and
  // the caller has to check it before use. A size of 0 ends the same way, since mmap rejects an
  // empty mapping.
  explicit SharedPixels(std::size_t size) : size_(size) {
    fd_ = memfd_create("zarn-screencopy", MFD_CLOEXEC);
    // A new memfd is empty. Without ftruncate, touching the mapped pages would raise SIGBUS.
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size_)) != 0) return;
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
    if (mapped != MAP_FAILED) pixels_ = static_cast<std::uint8_t*>(mapped);
  }
  ~SharedPixels() override {
    if (pixels_ != nullptr) munmap(pixels_, size_);
    if (fd_ >= 0) close(fd_);
  }
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;

  std::uint8_t* data() override { return pixels_; }
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  int fd_ = -1;
  std::uint8_t* pixels_ = nullptr;
};

// The frame's pixels as the compositor's buffer, for as long as the copy runs.
class FrameBuffer {
 public:
  // Takes no ownership of the pixels, and describes them to the compositor with the very format,
  // size and stride it asked for in the frame's buffer event.
  FrameBuffer(wl_shm* shm, const Frame& frame, const SharedPixels& pixels) {
    wl_shm_pool* pool = wl_shm_create_pool(shm, pixels.fd(), static_cast<std::int32_t>(pixels.size()));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(frame.width),
                                        static_cast<std::int32_t>(frame.height),
                                        static_cast<std::int32_t>(frame.stride), frame.format);
    // The pool can go at once: the compositor keeps its memory until the buffers made from it are
    // gone too.
    wl_shm_pool_destroy(pool);
  }
  ~FrameBuffer() {
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
  }
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_; }

 private:
  wl_buffer* buffer_ = nullptr;
};

// The byte order of the formats a compositor offers for screencopy, as BGRX.
enum class Order { Bgrx, Rgbx, Unknown };
// The wl_shm names describe a little-endian 32-bit value, so ARGB8888 lies in memory as B, G, R, A
// and ABGR8888 as R, G, B, A. Formats with other layouts end as Unknown, which copy_output turns
// into an error.
Order order_of(std::uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
      return Order::Bgrx;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
      return Order::Rgbx;
    default:
      return Order::Unknown;
  }
}

// Hands the shared memory on without a copy when its layout already fits; otherwise builds a
// tightly packed BGRX copy from the top row down, and the shared memory is released on return. The
// order must not be Unknown, as that would be treated like Rgbx.
ScreenBitmap to_bitmap(const Frame& frame, std::unique_ptr<SharedPixels> shared, Order order) {
  // Four bytes per pixel: 1366 pixels make 5464 bytes. If the compositor's stride is 5504, the 40
  // bytes of padding per row rule out the direct path.
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  const bool upside_down = (frame.flags & frame_flag_y_invert) != 0;
  // The usual case: the compositor's copy is already a bitmap of ours.
  if (order == Order::Bgrx && frame.stride == row_bytes && !upside_down) {
    return ScreenBitmap(static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                        std::move(shared));
  }
  const std::uint8_t* source = shared->data();
  auto storage = std::make_unique<HeapPixels>(row_bytes * frame.height);
  std::uint8_t* out = storage->data();
  for (std::uint32_t row = 0; row < frame.height; ++row) {
    // With 1080 rows upside down, row 0 is read from source row 1079 and row 1079 from source row
    // 0. Source rows lie a stride apart, written rows row_bytes apart.
    const std::uint8_t* from = source + std::size_t{upside_down ? frame.height - 1 - row : row} * frame.stride;
    std::uint8_t* to = out + row * row_bytes;
    if (order == Order::Bgrx) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    // Swaps the first and third byte of each pixel, so R, G, B, X becomes B, G, R, X.
    for (std::size_t i = 0; i < row_bytes; i += 4) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
      to[i + 3] = from[i + 3];
    }
  }
  return ScreenBitmap(static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                      std::move(storage));
}

// Blocks until the compositor has delivered or refused the frame. It first waits for the buffer
// description, allocates memory to match, then asks for the copy and waits again.
std::expected<ScreenBitmap, std::string> copy_output(wl_display* display, const Globals& globals, const Output& output,
                                                     Pointer pointer) {
  // Lives on the stack while the listener writes to it, so the request must be destroyed before
  // this function returns.
  Frame frame;
  wl_proxy* request = capture_output(globals.screencopy, pointer == Pointer::DrawnIn, output.output);
  // libwayland takes a listener as a plain array of function pointers, hence the cast; `frame`
  // comes back to the handlers as their data argument.
  wl_proxy_add_listener(
      request, reinterpret_cast<void (**)(void)>(const_cast<ScreencopyFrameListener*>(&frame_listener)), &frame);
  // Each return below goes through here, so that no path leaves the request alive with a pointer
  // to the dead `frame`.
  auto finish = [&](std::expected<ScreenBitmap, std::string> result) {
    destroy_frame(request);
    return result;
  };
  // wl_display_dispatch blocks for events and may handle ones that concern other objects, so the
  // state is checked again after each call. A negative result means that the connection is lost.
  while (frame.state == Frame::State::Waiting) {
    if (wl_display_dispatch(display) < 0) return finish(std::unexpected(std::string(screen_unreadable)));
  }
  const Order order = order_of(frame.format);
  // The first wait also ends on Failed, in which case there is no description to allocate from.
  if (frame.state != Frame::State::Described || order == Order::Unknown)
    return finish(std::unexpected(std::string(screen_unreadable)));
  auto pixels = std::make_unique<SharedPixels>(std::size_t{frame.stride} * frame.height);
  if (pixels->data() == nullptr) return finish(std::unexpected(std::string(screen_unreadable)));
  // Declared after `pixels`, so on an early return the buffer is destroyed before the memory
  // behind it is unmapped.
  FrameBuffer buffer(globals.shm, frame, *pixels);
  if (buffer.buffer() == nullptr) return finish(std::unexpected(std::string(screen_unreadable)));
  copy_frame(request, buffer.buffer());
  while (frame.state == Frame::State::Described) {
    if (wl_display_dispatch(display) < 0) return finish(std::unexpected(std::string(screen_unreadable)));
  }
  if (frame.state != Frame::State::Ready) return finish(std::unexpected(std::string(screen_unreadable)));
  // The bitmap is built before the request is destroyed, and it owns its storage, so it outlives
  // both the buffer and the connection.
  return finish(to_bitmap(frame, std::move(pixels), order));
}

}  // namespace

struct OutputCopier::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  Globals globals;

  // Runs for half-built connections as well, hence the null checks. Proxies go before the display,
  // because disconnecting frees the connection that their destroy requests are sent through.
  ~Connection() {
    for (Output& output : globals.outputs) {
      if (output.layout != nullptr) zxdg_output_v1_destroy(output.layout);
      wl_output_destroy(output.output);
    }
    if (globals.layouts != nullptr) zxdg_output_manager_v1_destroy(globals.layouts);
    if (globals.screencopy != nullptr) destroy_manager(globals.screencopy);
    if (globals.shm != nullptr) wl_shm_destroy(globals.shm);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }
};

OutputCopier::OutputCopier(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Defined here, where Connection is complete; unique_ptr cannot delete an incomplete type.
OutputCopier::~OutputCopier() = default;

namespace {

// The globals, then what the outputs say of themselves; null without a compositor.
std::unique_ptr<OutputCopier::Connection> open_connection() {
  auto connection = std::make_unique<OutputCopier::Connection>();
  connection->display = wl_display_connect(nullptr);
  if (connection->display == nullptr) return nullptr;
  Globals& globals = connection->globals;
  connection->registry = wl_display_get_registry(connection->display);
  wl_registry_add_listener(connection->registry, &registry_listener, &globals);
  // Returns after the compositor has announced its globals, so on_global has filled `globals` by
  // then. The layout objects below need both the manager and the outputs, which may be announced
  // in any order.
  wl_display_roundtrip(connection->display);
  if (globals.layouts != nullptr) {
    for (Output& output : globals.outputs) {
      output.layout = zxdg_output_manager_v1_get_xdg_output(globals.layouts, output.output);
      zxdg_output_v1_add_listener(output.layout, &layout_listener, &output);
    }
  }
  // Brings the scale events of the outputs bound in the first roundtrip and the positions and
  // sizes requested just above.
  wl_display_roundtrip(connection->display);
  return connection;
}

}  // namespace

std::expected<std::unique_ptr<OutputCopier>, std::string> OutputCopier::connect() {
  auto connection = open_connection();
  if (connection == nullptr) return std::unexpected(std::string(no_screen));
  const Globals& globals = connection->globals;
  // Copying needs all three: screencopy to ask for a frame, shm for the memory it goes into, and
  // at least one output.
  if (globals.shm == nullptr || globals.screencopy == nullptr || globals.outputs.empty())
    return std::unexpected(std::string(no_screen));
  return std::unique_ptr<OutputCopier>(new OutputCopier(std::move(connection)));
}

std::expected<OutputsOnOffer, std::string> describe_outputs() {
  auto connection = open_connection();
  if (connection == nullptr) return std::unexpected(std::string(no_screen));
  const Globals& globals = connection->globals;
  // Without xdg-output the layout is unknown.
  if (globals.layouts == nullptr || globals.outputs.empty()) return std::unexpected(std::string(no_screen));
  OutputsOnOffer offer;
  // A missing copy protocol is an answer here and not an error, unlike in connect().
  offer.copy =
      globals.screencopy != nullptr && globals.shm != nullptr ? OutputCopy::Screencopy : OutputCopy::Unavailable;
  for (const Output& output : globals.outputs)
    offer.outputs.push_back(OutputShape{output.x, output.y, output.width, output.height, output.scale});
  return offer;
}

std::expected<std::vector<OutputPicture>, std::string> OutputCopier::copy_all(Pointer pointer) {
  std::vector<std::size_t> every(connection_->globals.outputs.size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  return copy_some(pointer, every);
}

// All or nothing: one bad index or failed copy discards the pictures already taken. Pictures come
// in the order of `indices`, a repeated index is copied again, and an empty list gives an empty
// result.
std::expected<std::vector<OutputPicture>, std::string> OutputCopier::copy_some(
    Pointer pointer, const std::vector<std::size_t>& indices) {
  std::vector<OutputPicture> pictures;
  for (const std::size_t index : indices) {
    if (index >= connection_->globals.outputs.size()) return std::unexpected(std::string(screen_unreadable));
    const Output& output = connection_->globals.outputs[index];
    auto bitmap = copy_output(connection_->display, connection_->globals, output, pointer);
    if (!bitmap) return std::unexpected(bitmap.error());
    pictures.push_back(OutputPicture{output.x, output.y, output.scale, std::move(*bitmap)});
  }
  return pictures;
}

// The connection closes on return; the pictures stay valid because their bitmaps own the pixels.
std::expected<std::vector<OutputPicture>, std::string> grab_outputs(Pointer pointer) {
  auto copier = OutputCopier::connect();
  if (!copier) return std::unexpected(copier.error());
  return (*copier)->copy_all(pointer);
}

}  // namespace zarn::platform::wayland
