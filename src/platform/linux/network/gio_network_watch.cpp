/*
 * Calls came_back when the network returns after being unavailable. The monitor also signals other
 * changes, so the last known state is kept and only a step from unavailable to available counts.
 */
#include <gio/gio.h>

#include "platform/network.h"

namespace zarn::platform {

namespace {

// GLib's monitor follows the kernel's routes (netlink) or NetworkManager.
class GioNetworkWatch final : public NetworkWatch {
 public:
  explicit GioNetworkWatch(std::function<void()> came_back)
      : came_back_(std::move(came_back)), monitor_(g_network_monitor_get_default()) {
    // Read before connecting, so the first signal is compared with the real state and a start
    // while online reports nothing.
    available_ = g_network_monitor_get_network_available(monitor_);
    handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_changed), this);
  }
  // The monitor outlives this object and would otherwise keep calling on_changed with a dangling
  // pointer.
  ~GioNetworkWatch() override { g_signal_handler_disconnect(monitor_, handler_); }
  GioNetworkWatch(const GioNetworkWatch&) = delete;
  GioNetworkWatch& operator=(const GioNetworkWatch&) = delete;

 private:
  static void on_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<GioNetworkWatch*>(data);
    const bool was_available = self->available_;
    self->available_ = available;
    // The states true, true, false, true make one call, at the last.
    if (available && !was_available) self->came_back_();
  }

  std::function<void()> came_back_;
  GNetworkMonitor* monitor_;  // GLib's, never freed
  gulong handler_ = 0;
  bool available_ = true;
};

}  // namespace

std::unique_ptr<NetworkWatch> watch_network(std::function<void()> came_back) {
  return std::make_unique<GioNetworkWatch>(std::move(came_back));
}

}  // namespace zarn::platform
