#pragma once
// The screen of a Wayland session: outputs copied through screencopy, and the
// selection and pointer probe as windows of the toolkit, which must be
// connected to the same compositor.
#include <memory>

#include "platform/screen.h"

namespace zarn::platform::wayland {

std::unique_ptr<Screen> make_wayland_screen();

}  // namespace zarn::platform::wayland
