#pragma once
// The clipboard of a Wayland session through data-control (wlroots
// compositors, KDE). A Wayland client may set the ordinary clipboard only
// right after an input event in one of its focused windows; the link of a
// capture arrives once the selection overlay has gone, so the program offers
// it through data-control instead, which asks for no focus.
#include <memory>

#include "platform/clipboard.h"

namespace zarn::linux_clipboard {

// Null when there is no compositor or it offers no data-control. The
// contents are served from a thread of its own, for as long as the object
// lives or until another program takes the clipboard.
std::unique_ptr<platform::Clipboard> make_data_control_clipboard();

}  // namespace zarn::linux_clipboard
