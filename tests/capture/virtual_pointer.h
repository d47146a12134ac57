/*
 * Moves and clicks a pointer that exists only as requests to the compositor. The constructor finds
 * the manager in the registry, creates the pointer and gives the compositor time to take it up.
 * From then on each move, press or release goes out as one event closed by a frame and a round
 * trip. These methods do not check for a failed setup, so ok() must be true first.
 */
#pragma once
// A pointer for tests on a private sway, through wlroots' virtual-pointer
// protocol (declared here by hand: Debian ships no definition of it, and the
// tests' machines have no /dev/uinput for a real device).
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace zarn::test {

namespace virtual_pointer_protocol {
inline const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The index in this table is the opcode, so requests that are not sent here still hold their
// places: without the three axis entries before it, destroy would not be at 8, where
// PointerRequest has it.
inline const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
inline const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr};
inline const wl_interface* create_types[] = {&wl_seat_interface, &pointer_interface};
// The question mark lets the seat be null, which is why the constructor binds no seat and passes
// null for it.
inline const wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", no_types},
};
inline const wl_interface manager_interface = {"zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};
enum PointerRequest : std::uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, Destroy = 8 };
}  // namespace virtual_pointer_protocol

// Moves and clicks on its own connection to WAYLAND_DISPLAY, in logical
// pixels of a layout `width` x `height` with its top-left corner at 0, 0.
class VirtualPointer {
 public:
  static constexpr std::uint32_t left_button = 0x110, right_button = 0x111;  // Linux input codes

  VirtualPointer(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (manager_ == nullptr) return;
    pointer_ = static_cast<wl_proxy*>(
        wl_proxy_marshal_flags(manager_, 0, &virtual_pointer_protocol::pointer_interface, 1, 0, nullptr, nullptr));
    wl_display_roundtrip(display_);
    // The compositor takes a moment to make the new device part of the seat.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Proxies have to go before the connection they belong to. After an early return in the
  // constructor the later members are still null, hence the checks.
  ~VirtualPointer() {
    if (pointer_ != nullptr)
      wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (manager_ != nullptr) wl_proxy_destroy(manager_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  bool ok() const { return pointer_ != nullptr; }

  // The position is sent with the layout's extent and counts as a fraction of it: with 1040 x 480,
  // x = 520 is halfway across. The constructor's width and height must therefore match the real
  // layout, or the pointer lands elsewhere.
  void move_to(std::uint32_t x, std::uint32_t y) {
    wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::MotionAbsolute, nullptr, 1, 0, now(), x, y, width_,
                           height_);
    frame();
  }
  void press(std::uint32_t button) { button_state(button, 1); }
  void release(std::uint32_t button) { button_state(button, 0); }

 private:
  void button_state(std::uint32_t button, std::uint32_t state) {
    wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::Button, nullptr, 1, 0, now(), button, state);
    frame();
  }
  // The frame marks the events before it as one group. The round trip flushes them and returns
  // once the compositor has handled them, so successive calls take effect in order.
  void frame() {
    wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::Frame, nullptr, 1, 0);
    wl_display_roundtrip(display_);
  }
  static std::uint32_t now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    if (std::strcmp(interface, virtual_pointer_protocol::manager_interface.name) != 0) return;
    static_cast<VirtualPointer*>(data)->manager_ =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &virtual_pointer_protocol::manager_interface, 1));
  }
  // libwayland aborts when an event arrives for a null listener entry, so this slot needs a
  // function even with nothing to do.
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener = {on_global, on_global_remove};

  std::uint32_t width_, height_;
  wl_display* display_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* pointer_ = nullptr;
};

}  // namespace zarn::test
