#pragma once
// KWin's own screenshot interface (org.kde.KWin.ScreenShot2), which can
// leave the pointer out: KDE's Screenshot portal draws it into every picture.
// KWin serves a program whose installed desktop entry asks for the interface
// (X-KDE-DBUS-Restricted-Interfaces), and refuses others.
#include <expected>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace zarn::platform::wayland {

// The whole layout as BGRX without the pointer; nothing where KWin does not
// offer the interface or refuses this program (the portal is asked then), a
// message where the picture it sent cannot be read.
std::optional<std::expected<ScreenBitmap, std::string>> take_kwin_screenshot();

}  // namespace zarn::platform::wayland
