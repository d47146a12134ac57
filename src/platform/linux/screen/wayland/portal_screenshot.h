#pragma once
// The desktop's Screenshot portal over the session bus, for compositors that
// let no client copy its outputs (GNOME, KDE): one picture of the whole layout,
// taken without asking the user to pick anything.
#include <expected>
#include <string>

#include "platform/screen.h"

namespace zarn::platform::wayland {

inline constexpr const char* screenshot_refused = "The desktop refused to share the screen.";

// The picture as BGRX, or a message: no portal, the user or the desktop said
// no, or no answer within a minute (a desktop may ask the user first).
std::expected<ScreenBitmap, std::string> take_portal_screenshot();

}  // namespace zarn::platform::wayland
