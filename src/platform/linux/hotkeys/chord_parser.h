#pragma once
// Shortcut strings such as "Alt+Shift+KeyS" read into chords, the same for
// every back end.
#include <expected>
#include <string>

#include "platform/hotkeys.h"

namespace zarn::platform {

std::expected<Chord, std::string> parse_chord(const std::string& shortcut);

}  // namespace zarn::platform
