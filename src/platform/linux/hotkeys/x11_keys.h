#pragma once
#include <optional>
#include <string_view>

namespace zarn::platform::x11 {

// The keysym behind a physical key code of the UI Events standard, for the keys
// a shortcut may use. The keysym is the one of the key's first level in a US
// layout, so XKeysymToKeycode finds the physical key whatever level it sits on.
std::optional<unsigned long> keysym_for_code(std::string_view code);

}  // namespace zarn::platform::x11
