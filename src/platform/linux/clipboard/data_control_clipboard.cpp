/*
 * Offers text or a PNG picture as the Wayland selection and answers paste requests from a
 * background thread. A write packs its bytes into Contents, queues them with a promise, wakes the
 * thread through an eventfd and waits for the answer. Once open() has succeeded, the thread alone
 * dispatches events, turns queued contents into sources and sends their bytes when a program
 * pastes. The queue and the two flags are shared under the mutex; the source and offer lists
 * belong to the thread until the destructor has joined it.
 */
#include "clipboard/data_control_clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/data_control_protocol.h"
#include "clipboard/gtk_clipboard.h"

namespace zarn::linux_clipboard {
namespace {

namespace dc = data_control;

// The same bytes under every type a program may ask for.
struct Contents {
  std::vector<std::string> types;
  // Shared, so that a paste still being written keeps the bytes alive after its source is gone.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// The buffer carries no terminating zero. Empty text gives an empty buffer, and a reader then sees
// the end of the data at once.
Contents text_contents(const std::string& text) {
  return {{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"},
          std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())};
}

std::expected<Contents, std::string> picture_contents(const platform::RgbaImage& image) {
  // The pixbuf reads width * height * 4 bytes without checking, so the size must match exactly: a
  // 2 by 3 picture needs 24. The product is formed in size_t so that large sides do not wrap in 32
  // bits.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return std::unexpected(std::string(picture_damaged));
  // The pixbuf borrows the pixels (no destroy function is given), which is enough because it is
  // released before this function returns.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  if (!saved) return std::unexpected(std::string(picture_damaged));
  // Copied out of GLib's buffer, which has to be freed with g_free.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(buffer, buffer + size);
  g_free(buffer);
  return Contents{{"image/png"}, std::move(bytes)};
}

// Writes everything to a program that pastes, on a thread of its own so that
// a slow reader holds up nobody else.
void hand_over(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int fd) {
  // The thread owns the descriptor and a share of the bytes, so it needs nothing from the
  // clipboard object and may outlive it.
  std::thread([bytes = std::move(bytes), fd] {
    // A reader that goes away early must not end the program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocked for this thread only; a write to a closed pipe then fails with EPIPE and ends the
    // loop below.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t done = 0;
    while (done < bytes->size()) {
      // A pipe may take only part of the data, so each round continues at the first byte not yet
      // written.
      const ssize_t wrote = write(fd, bytes->data() + done, bytes->size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;  // the reader went away: nothing is lost, it may paste again
      done += static_cast<std::size_t>(wrote);
    }
    // The reader takes the close as the end of the data; without it, it would go on waiting.
    close(fd);
  }).detach();
}

class DataControlClipboard final : public platform::Clipboard {
 public:
  // The thread starts only after open() has succeeded, so the round trips in there never compete
  // with it for events. On failure the destructor cleans up whatever was opened, which is why it
  // checks each member.
  static std::unique_ptr<DataControlClipboard> connect() {
    auto clipboard = std::unique_ptr<DataControlClipboard>(new DataControlClipboard());
    if (!clipboard->open()) return nullptr;
    clipboard->server_ = std::thread([c = clipboard.get()] { c->serve(); });
    return clipboard;
  }

  // The flag is set before the wake, so the thread sees it when it looks. Only after the join may
  // this thread touch the proxies, and they all have to go before the connection does.
  ~DataControlClipboard() override {
    if (server_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake();
      server_.join();
    }
    for (Source& source : sources_) dc_destroy(source.proxy, dc::DestroySource);
    for (wl_proxy* offer : offers_) dc_destroy(offer, dc::DestroyOffer);
    if (device_ != nullptr) dc_destroy(device_, dc::DestroyDevice);
    if (manager_ != nullptr) dc_destroy(manager_, dc::DestroyManager);
    if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (wake_fd_ >= 0) close(wake_fd_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  std::expected<void, std::string> write_text(const std::string& text) override { return offer(text_contents(text)); }

  std::expected<void, std::string> write_image(const platform::RgbaImage& image) override {
    auto contents = picture_contents(image);
    if (!contents) return std::unexpected(contents.error());
    return offer(std::move(*contents));
  }

 private:
  struct Source {
    wl_proxy* proxy;
    Contents contents;
  };

  DataControlClipboard() = default;

  // Sends the destroy request and frees the local proxy in one call. The request number differs by
  // interface: 1 for a source, 2 for the manager.
  static void dc_destroy(wl_proxy* proxy, std::uint32_t request) {
    wl_proxy_marshal_flags(proxy, request, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
  }

  bool open() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return false;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, this);
    // This round trip delivers the list of globals, from which on_global fills manager_ and seat_.
    // Either one still null means that the session cannot be served.
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (manager_ == nullptr || seat_ == nullptr) return false;
    // The null stands in the place of the new object's id, which libwayland fills in; the seat is
    // the second argument of the signature "no".
    device_ = wl_proxy_marshal_flags(manager_, dc::GetDataDevice, &dc::device_interface, 1, 0, nullptr, seat_);
    wl_proxy_add_listener(device_, reinterpret_cast<void (**)(void)>(const_cast<dc::DeviceListener*>(&device_listener)),
                          this);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_fd_ >= 0 && wl_display_roundtrip(display_) >= 0;
  }

  // Hands the contents to the serving thread, which owns the connection's
  // objects, and waits until the compositor has been told.
  std::expected<void, std::string> offer(Contents contents) {
    std::future<bool> told;
    {
      std::lock_guard lock(mutex_);
      if (broken_) return std::unexpected(std::string(clipboard_unavailable));
      // The future is taken under the same lock, because the thread may swap the queue away as
      // soon as the lock is released.
      pending_.emplace_back(std::move(contents), std::promise<bool>());
      told = pending_.back().second.get_future();
    }
    wake();
    // get() is reached only when the answer is there, so it cannot block past the limit. A timeout
    // ends the wait but does not withdraw the queued contents.
    if (told.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !told.get())
      return std::unexpected(std::string(clipboard_unavailable));
    return {};
  }

  // The eventfd adds up: several wakes before the thread reads count as one, which is enough
  // because take_pending() empties the whole queue.
  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  // Each successful wl_display_prepare_read must be followed by exactly one read_events or
  // cancel_read, so every path through the loop, failures included, does one of them.
  void serve() {
    for (;;) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      // Requests made by the handlers are only buffered; they have to go out before the thread
      // sleeps.
      wl_display_flush(display_);
      pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // An interrupted poll leaves both revents at their initial zero, so the round cancels its
      // read and starts again.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(display_);
        return fail_all();
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display_) < 0) return fail_all();
      } else {
        wl_display_cancel_read(display_);
        if (fds[0].revents & (POLLERR | POLLHUP)) return fail_all();
      }
      if (wl_display_dispatch_pending(display_) < 0) return fail_all();
      if (fds[1].revents & POLLIN) {
        // Reading resets the counter, or poll would return at once for ever. It comes before the
        // queue is taken, so contents added afterwards raise the counter again and are not missed.
        std::uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count);
        if (!take_pending()) return;
      }
    }
  }

  // Sets every pending offer in turn (the last one wins); false when stopping.
  bool take_pending() {
    std::vector<std::pair<Contents, std::promise<bool>>> pending;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      // Swapped out so that callers are not held up by the lock during the Wayland calls.
      pending.swap(pending_);
    }
    for (auto& [contents, told] : pending) {
      wl_proxy* source = wl_proxy_marshal_flags(manager_, dc::CreateDataSource, &dc::source_interface, 1, 0, nullptr);
      wl_proxy_add_listener(source,
                            reinterpret_cast<void (**)(void)>(const_cast<dc::SourceListener*>(&source_listener)), this);
      // The protocol wants every type announced before the source becomes the selection; a later
      // offer is an error.
      for (const std::string& type : contents.types)
        wl_proxy_marshal_flags(source, dc::Offer, nullptr, 1, 0, type.c_str());
      wl_proxy_marshal_flags(device_, dc::SetSelection, nullptr, 1, 0, source);
      // The source set before this one stays in the list until the compositor cancels it.
      sources_.push_back(Source{source, std::move(contents)});
      // EAGAIN means that the socket is full for now; the rest goes out with a later flush, so it
      // counts as told.
      told.set_value(wl_display_flush(display_) >= 0 || errno == EAGAIN);
    }
    return true;
  }

  // Answers the callers still waiting instead of letting them run into their timeout, and makes
  // later offers fail at once.
  void fail_all() {
    std::lock_guard lock(mutex_);
    broken_ = true;
    for (auto& [contents, told] : pending_) told.set_value(false);
    pending_.clear();
  }

  // Runs once for each global. The first seat is kept and further ones are ignored.
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<DataControlClipboard*>(data);
    if (std::strcmp(interface, dc::manager_name) == 0)
      self->manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &dc::manager_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr)
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener = {on_global, on_global_remove};

  // What other programs offer is never read: each offer is let go as soon as
  // the next selection replaces it.
  static void on_data_offer(void* data, wl_proxy*, wl_proxy* offer) {
    wl_proxy_add_listener(offer, reinterpret_cast<void (**)(void)>(const_cast<dc::OfferListener*>(&offer_listener)),
                          data);
    static_cast<DataControlClipboard*>(data)->offers_.push_back(offer);
  }
  static void on_selection(void* data, wl_proxy*, wl_proxy*) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // A data_offer event comes before the selection event that names it, so the newest offer is in
    // this list too.
    for (wl_proxy* offer : self->offers_) dc_destroy(offer, dc::DestroyOffer);
    self->offers_.clear();
  }
  // The thread keeps running, but offer() refuses new contents from here on.
  static void on_finished(void* data, wl_proxy*) {
    std::lock_guard lock(static_cast<DataControlClipboard*>(data)->mutex_);
    static_cast<DataControlClipboard*>(data)->broken_ = true;
  }
  static void on_offer_type(void*, wl_proxy*, const char*) {}

  // The descriptor belongs to this handler: it passes to the writing thread, or is closed here
  // when the source is no longer listed.
  static void on_send(void* data, wl_proxy* proxy, const char*, std::int32_t fd) {
    for (const Source& source : static_cast<DataControlClipboard*>(data)->sources_)
      if (source.proxy == proxy) return hand_over(source.contents.bytes, fd);
    close(fd);
  }
  // Another program took the clipboard: this offer is over.
  static void on_cancelled(void* data, wl_proxy* proxy) {
    auto& sources = static_cast<DataControlClipboard*>(data)->sources_;
    // Pastes under way are not cut off, since they hold their own share of the bytes.
    std::erase_if(sources, [proxy](const Source& s) { return s.proxy == proxy; });
    dc_destroy(proxy, dc::DestroySource);
  }

  static constexpr dc::DeviceListener device_listener = {on_data_offer, on_selection, on_finished};
  static constexpr dc::SourceListener source_listener = {on_send, on_cancelled};
  static constexpr dc::OfferListener offer_listener = {on_offer_type};

  wl_display* display_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* device_ = nullptr;
  int wake_fd_ = -1;
  std::thread server_;
  // The serving thread's own.
  std::vector<Source> sources_;
  std::vector<wl_proxy*> offers_;
  // Shared with the callers.
  std::mutex mutex_;
  std::vector<std::pair<Contents, std::promise<bool>>> pending_;
  bool stopping_ = false;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<platform::Clipboard> make_data_control_clipboard() { return DataControlClipboard::connect(); }

}  // namespace zarn::linux_clipboard
