/*
 * Describes the protocol objects as libwayland tables and sends pointer requests over them, ending
 * each motion or button change with a frame and a round trip. The constructor binds the manager
 * and a seat, creates the pointer, and waits for the seat to report one if it had none. The seat's
 * listener feeds that wait through a shared capability mask, updated while round trips dispatch
 * events. Check ok() before moving or clicking, as those calls use the pointer unchecked.
 */
#pragma once
// A pointer for tests on a private sway, through wlroots' virtual-pointer
// protocol (declared here by hand: Debian ships no definition of it, and the
// tests' machines have no /dev/uinput for a real device).
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zarn::test {

namespace virtual_pointer_protocol {
// Five nulls cover the longest signature, "uuuuu"; no argument here is an object.
inline const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// Opcodes count along the rows, left to right: "motion" is 0, "motion_absolute" 1, "button" 2, and
// so on to "destroy" at 8. Requests that are not sent must stay to keep the others' numbers. f is
// a fixed-point number.
inline const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
inline const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr};
inline const wl_interface* create_types[] = {&wl_seat_interface, &pointer_interface};
// The question mark lets the seat argument be null.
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

  // The size is the extent that absolute positions are measured against. On failure pointer_ stays
  // or becomes null, and ok() is false.
  VirtualPointer(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (manager_ == nullptr || seat_ == nullptr) return;
    // The seat was bound while the first round trip was dispatching, so its events need another
    // one.
    wl_display_roundtrip(display_);  // the seat's first capabilities
    // Read before the pointer is created; afterwards the bit could not tell an old pointer from
    // the new one.
    const bool had_pointer = (capabilities_ & WL_SEAT_CAPABILITY_POINTER) != 0;
    // The first null passes no seat, the second stands for the new object's id. seat_ is still
    // needed, to watch its capabilities.
    pointer_ = static_cast<wl_proxy*>(
        wl_proxy_marshal_flags(manager_, 0, &virtual_pointer_protocol::pointer_interface, 1, 0, nullptr, nullptr));
    wl_display_roundtrip(display_);
    // The compositor makes the new device part of the seat a moment later;
    // motion sent before that is lost. Where the seat had no pointer, it says
    // when it has one.
    if (!had_pointer && !wait_for_pointer_capability()) {
      std::fprintf(stderr, "virtual pointer: the seat gained no pointer within 10 s\n");
      // The flag frees the proxy along with the request; clearing the member keeps the destructor
      // from destroying it again.
      wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
      pointer_ = nullptr;
    }
  }
  ~VirtualPointer() {
    if (pointer_ != nullptr)
      wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (manager_ != nullptr) wl_proxy_destroy(manager_);
    if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  bool ok() const { return pointer_ != nullptr; }

  // The compositor scales the position by the extent: in a 1040 x 480 layout, 520, 240 is the
  // middle.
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
  // Marks the events sent so far as one group, then waits until the compositor has handled them.
  void frame() {
    wl_proxy_marshal_flags(pointer_, virtual_pointer_protocol::Frame, nullptr, 1, 0);
    wl_display_roundtrip(display_);
  }
  static std::uint32_t now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  // Each round trip may run on_capabilities, which changes the tested mask. Gives up after 10 s or
  // when the connection fails.
  bool wait_for_pointer_capability() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((capabilities_ & WL_SEAT_CAPABILITY_POINTER) == 0) {
      if (std::chrono::steady_clock::now() > deadline || wl_display_roundtrip(display_) < 0) return false;
      // Tested again so that a capability that has just arrived costs no further sleep.
      if ((capabilities_ & WL_SEAT_CAPABILITY_POINTER) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<VirtualPointer*>(data);
    if (std::strcmp(interface, virtual_pointer_protocol::manager_interface.name) == 0) {
      self->manager_ =
          static_cast<wl_proxy*>(wl_registry_bind(registry, name, &virtual_pointer_protocol::manager_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      // Attached right at binding, before the seat's first events can be dispatched.
      wl_seat_add_listener(self->seat_, &seat_listener, self);
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener = {on_global, on_global_remove};
  static void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    // The event carries the full set, so it replaces the old mask, and a lost capability clears
    // its bit.
    static_cast<VirtualPointer*>(data)->capabilities_ = capabilities;
  }
  static void on_seat_name(void*, wl_seat*, const char*) {}
  // libwayland keeps a pointer to this table, so it needs static storage.
  static constexpr wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

  std::uint32_t width_, height_;
  wl_display* display_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* pointer_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::uint32_t capabilities_ = 0;
};

}  // namespace zarn::test
