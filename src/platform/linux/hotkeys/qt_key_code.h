#pragma once
// A chord as the single integer Qt (and so KDE's global shortcut service)
// stores for a key sequence of one key: the key's code with the modifier
// bits added.
#include <optional>

#include "platform/hotkeys.h"

namespace zarn::platform {

// Nothing for a key that has no code in Qt's list.
std::optional<int> qt_key_code(const Chord& chord);

}  // namespace zarn::platform
