#pragma once
// A chord written the way the desktop portal takes a preferred key: the
// freedesktop.org shortcuts format, modifiers and then the key's keysym name,
// joined with "+" ("CTRL+ALT+s", "Print").
#include <optional>
#include <string>

#include "platform/hotkeys.h"

namespace zarn::platform {

std::optional<std::string> portal_trigger(const Chord& chord);

}  // namespace zarn::platform
