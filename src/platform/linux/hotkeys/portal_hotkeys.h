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

// Null without a session bus. Whether the portal offers shortcuts is known
// only once it answers; where it does not, the hotkeys then reach no further
// than the desktop's settings (reach() says so), and the bindings handler runs.
std::unique_ptr<Hotkeys> make_portal_hotkeys();

}  // namespace zarn::platform
