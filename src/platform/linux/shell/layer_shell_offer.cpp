#include "shell/layer_shell_offer.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>

namespace zarn::linux_shell {
namespace {

void on_global(void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(found) = true;
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

// One round trip on a queue of its own, so that the toolkit's events are left alone.
bool ask_registry(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  bool found = false;
  wl_registry_add_listener(registry, &registry_listener, &found);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return found;
}

}  // namespace

bool layer_shell_offered() {
  // A compositor does not take a protocol back while it runs.
  static const bool offered = [] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
    return ask_registry(gdk_wayland_display_get_wl_display(display));
  }();
  return offered;
}

}  // namespace zarn::linux_shell
