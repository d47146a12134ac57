#pragma once
// Shortcuts on a desktop that lets no program take keys for itself (Wayland
// without a shortcuts portal): every chord is refused, and the program says
// to bind its command lines in the desktop's own keyboard settings instead.
#include <memory>

#include "platform/hotkeys.h"

namespace zarn::platform {

std::unique_ptr<Hotkeys> make_desktop_bound_hotkeys();

}  // namespace zarn::platform
