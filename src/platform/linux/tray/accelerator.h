#pragma once
#include <optional>
#include <string>

namespace zarn::linux_tray {

struct Accelerator {
  unsigned keyval = 0;     // a GDK key value
  unsigned modifiers = 0;  // GdkModifierType bits
};

// "Alt+Shift+KeyS" and the like: modifier names Control, Alt, Shift, Super and a
// key code of the UI Events standard, joined by "+". None when it does not parse.
std::optional<Accelerator> parse_accelerator(const std::string& shortcut);

}  // namespace zarn::linux_tray
