#pragma once
#include <functional>
#include <string>

#include "core/action.h"
#include "core/app.h"
#include "core/command_table.h"
#include "platform/hotkeys.h"

namespace zarn {

inline constexpr const char* shortcut_held_elsewhere =
    "Another app is already using that shortcut. Try a different one.";

// What a pressed global shortcut starts. The shell binds it to the capture flow
// with the shortcut trigger; it runs on the event-loop thread and must return at once.
using ShortcutPressed = std::function<void(Action)>;

// One registration pass over the four actions and the bare Print Screen key:
// sets the registered-ok and print-screen-ok flags and the tray accelerators.
// Does not push the view. Event-loop thread only, like every function here.
void register_shortcuts(App& app, const ShortcutPressed& on_press);
// Releases every hotkey the program holds; the flags keep their values.
void unregister_shortcuts(App& app);
// False when the string does not parse or the chord cannot be held.
bool register_shortcut(App& app, const std::string& shortcut, Action action, const ShortcutPressed& on_press);
bool register_shortcut(App& app, const std::string& shortcut, Action action, const platform::ChordPurpose& purpose,
                       const ShortcutPressed& on_press);

// When the keys change under the shortcuts (a new keyboard layout, or the
// desktop's answer to a request for keys) they are registered anew, so that
// the flags, the tray accelerators and the view say what holds now, as they
// would after a fresh start.
void follow_key_bindings(App& app, ShortcutPressed on_press);

// begin_shortcut_change, end_shortcut_change, set_shortcut, reset_shortcut.
void register_shortcut_commands(CommandTable& table, App& app, ShortcutPressed on_press);

}  // namespace zarn
