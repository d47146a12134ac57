/*
 * Describes the screencopy manager and its frames to libwayland-client as static tables, and sends
 * their requests through generic proxies. A capture request creates a frame proxy, whose events
 * are decoded by frame_events and reach the listener slot of the same position. The compiler can't
 * check that opcodes, signatures and type tables agree.
 */
#include "screencopy_protocol.h"

namespace zarn::platform::wayland {
namespace {

enum ManagerRequest : std::uint32_t { CaptureOutput = 0, CaptureOutputRegion = 1, DestroyManager = 2 };
enum FrameRequest : std::uint32_t { Copy = 0, DestroyFrame = 1 };

// One entry per argument: for "nio" the new frame, null for the plain integer, then the output.
const wl_interface* capture_output_types[] = {&screencopy_frame_interface, nullptr, &wl_output_interface};
const wl_interface* capture_region_types[] = {
    &screencopy_frame_interface, nullptr, &wl_output_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* copy_types[] = {&wl_buffer_interface};
// Shared by messages without object arguments; four nulls cover the longest, "uuuu".
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};

const wl_message manager_requests[] = {
    {"capture_output", "nio", capture_output_types},
    {"capture_output_region", "nioiiii", capture_region_types},
    {"destroy", "", no_types},
};

const wl_message frame_requests[] = {
    {"copy", "o", copy_types},
    {"destroy", "", no_types},
};

const wl_message frame_events[] = {
    {"buffer", "uuuu", no_types},
    {"flags", "u", no_types},
    {"ready", "uuu", no_types},
    {"failed", "", no_types},
};

}  // namespace

const wl_interface screencopy_manager_interface = {screencopy_manager_name, 1, 3, manager_requests, 0, nullptr};
const wl_interface screencopy_frame_interface = {"zwlr_screencopy_frame_v1", 1, 2, frame_requests, 4, frame_events};

wl_proxy* capture_output(wl_proxy* manager, bool with_pointer, wl_output* output) {
  // The null holds the place of the new frame's id, which libwayland fills in.
  return wl_proxy_marshal_flags(manager, CaptureOutput, &screencopy_frame_interface, wl_proxy_get_version(manager), 0,
                                nullptr, with_pointer ? 1 : 0, output);
}

void copy_frame(wl_proxy* frame, wl_buffer* buffer) {
  wl_proxy_marshal_flags(frame, Copy, nullptr, wl_proxy_get_version(frame), 0, buffer);
}

void destroy_frame(wl_proxy* frame) {
  // The flag destroys the proxy along with the request, so the frame must not be used afterwards.
  wl_proxy_marshal_flags(frame, DestroyFrame, nullptr, wl_proxy_get_version(frame), WL_MARSHAL_FLAG_DESTROY);
}

void destroy_manager(wl_proxy* manager) {
  wl_proxy_marshal_flags(manager, DestroyManager, nullptr, wl_proxy_get_version(manager), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace zarn::platform::wayland
