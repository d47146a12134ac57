#pragma once
// Shortcuts through the desktop portal's GlobalShortcuts interface (KDE
// Plasma, recent GNOME): the program asks for its chords, each with an id and
// a description, and the desktop binds them, possibly after asking the user.
// Requests go out once the event loop is idle, so a whole registration pass
// is one request; the portal binds a session only once, so a changed set of
// chords closes the old session and asks in a new one.
#include <memory>

#include "platform/hotkeys.h"

namespace zarn::platform {

// Null where the session bus has no portal, or its portal offers no shortcuts.
std::unique_ptr<Hotkeys> make_portal_hotkeys();

}  // namespace zarn::platform
