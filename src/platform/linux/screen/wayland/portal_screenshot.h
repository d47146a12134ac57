#pragma once
// The desktop's Screenshot portal over the session bus, for compositors that
// let no client copy its outputs (GNOME, KDE): one picture of the whole layout,
// taken without asking the user to pick anything.
#include <expected>
#include <functional>
#include <string>

#include "platform/screen.h"

namespace zarn::platform::wayland {

inline constexpr const char* screenshot_refused = "The desktop refused to share the screen.";
inline constexpr const char* permission_unanswered =
    "The desktop stopped waiting for an answer to its question. Capture again to be asked again.";

// The picture as BGRX, or a message: no portal, the user or the desktop said
// no, or the portal gave up on the desktop (which asks the user first where
// no answer is stored: `on_question` is called then, before the wait).
std::expected<ScreenBitmap, std::string> take_portal_screenshot(const std::function<void()>& on_question = {});

}  // namespace zarn::platform::wayland
