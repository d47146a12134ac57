#pragma once
#include <expected>
#include <memory>
#include <string>

#include "platform/hotkeys.h"

namespace zarn::platform {

// Opens a connection of its own to the display (empty name: $DISPLAY) and reads
// its key events on the default GLib main context, so handlers run on the thread
// that runs that context. Create, use and destroy it on that thread only.
std::expected<std::unique_ptr<Hotkeys>, std::string> open_x11_hotkeys(const std::string& display_name = {});

// The same on $DISPLAY; null when the display cannot be opened.
std::unique_ptr<Hotkeys> make_x11_hotkeys();

}  // namespace zarn::platform
