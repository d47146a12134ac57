#pragma once
// Shortcuts through KDE's own global shortcut service (org.kde.kglobalaccel
// on the session bus, hosted by KWin), which KDE's programs use on X11 and
// Wayland alike. The portal cannot serve a program outside a sandbox on
// Debian's portal 1.16 (its KDE back end keys on an app id such a program
// does not have, binds nothing and opens the Shortcuts settings at every
// request). The keys appear under "Screen ZARN" in the desktop's Shortcuts
// settings, where a user may change them; the desktop keeps that choice.
#include <memory>

#include "platform/hotkeys.h"

namespace zarn::platform {

// Null outside KDE Plasma, or without the service on the session bus.
std::unique_ptr<Hotkeys> make_kglobalaccel_hotkeys();

}  // namespace zarn::platform
