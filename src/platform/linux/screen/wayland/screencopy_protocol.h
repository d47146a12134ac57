#pragma once
// The client side of wlroots' screencopy protocol (zwlr_screencopy_manager_v1,
// version 1 requests and events), declared for libwayland-client's generic
// proxies: Debian ships no definition of it to generate this from. Opcodes and
// signatures are the wire format the compositor speaks.
#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include <cstdint>

namespace zarn::platform::wayland {

extern const wl_interface screencopy_manager_interface;
extern const wl_interface screencopy_frame_interface;

inline constexpr const char* screencopy_manager_name = "zwlr_screencopy_manager_v1";

// Frame flag: the rows arrive bottom row first.
inline constexpr std::uint32_t frame_flag_y_invert = 1;

// Events of a frame, in the protocol's order (version 1).
struct ScreencopyFrameListener {
  void (*buffer)(void* data, wl_proxy* frame, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                 std::uint32_t stride);
  void (*flags)(void* data, wl_proxy* frame, std::uint32_t flags);
  void (*ready)(void* data, wl_proxy* frame, std::uint32_t tv_sec_hi, std::uint32_t tv_sec_lo, std::uint32_t tv_nsec);
  void (*failed)(void* data, wl_proxy* frame);
};

// A frame of `output`, with the pointer drawn in when `with_pointer`.
wl_proxy* capture_output(wl_proxy* manager, bool with_pointer, wl_output* output);
void copy_frame(wl_proxy* frame, wl_buffer* buffer);
void destroy_frame(wl_proxy* frame);
void destroy_manager(wl_proxy* manager);

}  // namespace zarn::platform::wayland
