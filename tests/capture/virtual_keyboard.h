/*
 * Describes two protocol objects as hand-written libwayland tables, then drives them over a
 * connection of its own. The constructor connects, binds the manager and a seat, and uploads a US
 * keymap through a memory file. After that each key event is a request followed by a round trip,
 * so the compositor has handled it when the call returns. Check ok() before sending keys, since
 * sending uses the keyboard and the connection unchecked.
 */
#pragma once
// A keyboard for tests on a private sway, through the virtual-keyboard
// protocol (declared here by hand: Debian ships no definition of it). wtype
// makes a keyboard per call and drops it at once, before a toolkit has taken
// it up; this one stays for the test's life.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace zarn::test {

namespace virtual_keyboard_protocol {
// One entry per argument, null because none of these arguments is an object. Four entries cover
// the longest signature, "uuuu".
inline const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};
// A request's position here is its opcode on the wire, so "modifiers" keeps its place although it
// is not sent. In the signatures u is an unsigned integer and h a file descriptor.
inline const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
inline const wl_interface keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr};
inline const wl_interface* create_types[] = {&wl_seat_interface, &keyboard_interface};
// o is the existing seat and n the new keyboard, matching create_types by position.
inline const wl_message manager_requests[] = {{"create_virtual_keyboard", "on", create_types}};
inline const wl_interface manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0, nullptr};
// Indices into keyboard_requests; Destroy is 3 because "modifiers" takes 2.
enum KeyboardRequest : std::uint32_t { Keymap = 0, Key = 1, Destroy = 3 };
}  // namespace virtual_keyboard_protocol

class VirtualKeyboard {
 public:
  // Linux input codes
  static constexpr std::uint32_t escape = 1, space = 57, up = 103, left = 105, right = 106, down = 108;

  // Each early return leaves keyboard_ null, which ok() reports; the destructor releases whatever
  // was made until then.
  VirtualKeyboard() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, this);
    // Runs on_global for the announced globals, so manager_ and seat_ are filled before they are
    // tested.
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (manager_ == nullptr || seat_ == nullptr) return;
    const std::string keymap = us_keymap();
    if (keymap.empty()) return;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0) return;
    // The extra byte is the terminating zero, which the size sent with the keymap counts too.
    if (write(fd, keymap.c_str(), keymap.size() + 1) != static_cast<ssize_t>(keymap.size() + 1)) {
      close(fd);
      return;
    }
    // The last null holds the place of the new object's id, which libwayland fills in.
    keyboard_ =
        wl_proxy_marshal_flags(manager_, 0, &virtual_keyboard_protocol::keyboard_interface, 1, 0, seat_, nullptr);
    wl_proxy_marshal_flags(keyboard_, virtual_keyboard_protocol::Keymap, nullptr, 1, 0,
                           std::uint32_t{WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1}, fd,
                           static_cast<std::uint32_t>(keymap.size() + 1));
    // libwayland duplicated the descriptor when it queued the request, so this copy can go.
    close(fd);
    wl_display_roundtrip(display_);
  }
  // The proxies belong to the connection, so it is closed last.
  ~VirtualKeyboard() {
    if (keyboard_ != nullptr)
      wl_proxy_marshal_flags(keyboard_, virtual_keyboard_protocol::Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (manager_ != nullptr) wl_proxy_destroy(manager_);
    if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  bool ok() const { return keyboard_ != nullptr; }

  void tap(std::uint32_t key) {
    press(key);
    release(key);
  }
  void press(std::uint32_t key) { send(key, WL_KEYBOARD_KEY_STATE_PRESSED); }
  void release(std::uint32_t key) { send(key, WL_KEYBOARD_KEY_STATE_RELEASED); }

 private:
  // The round trip covers the compositor only; a client receiving the key may still need time to
  // act on it.
  void send(std::uint32_t key, std::uint32_t state) {
    wl_proxy_marshal_flags(keyboard_, virtual_keyboard_protocol::Key, nullptr, 1, 0, now(), key, state);
    wl_display_roundtrip(display_);
  }

  // Returns an empty string on failure, which makes the constructor give up. The text from
  // xkbcommon is the caller's to free, hence the copy.
  static std::string us_keymap() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return {};
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
      char* chars = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
      if (chars != nullptr) text = chars;
      free(chars);
      xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
  }
  // Milliseconds cut to the protocol's 32 bits, wrapping about every 49.7 days.
  static std::uint32_t now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  // Called from the constructor's round trip, with the object as data. The first seat announced is
  // kept and later ones are ignored.
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    if (std::strcmp(interface, virtual_keyboard_protocol::manager_interface.name) == 0)
      self->manager_ =
          static_cast<wl_proxy*>(wl_registry_bind(registry, name, &virtual_keyboard_protocol::manager_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr)
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener = {on_global, on_global_remove};

  wl_display* display_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* keyboard_ = nullptr;
};

}  // namespace zarn::test
