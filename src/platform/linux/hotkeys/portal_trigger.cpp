#include "platform/linux/hotkeys/portal_trigger.h"

#include <X11/Xlib.h>

#include <array>
#include <utility>

#include "platform/linux/hotkeys/x11_keys.h"

namespace zarn::platform {
namespace {

constexpr std::array<std::pair<Modifier, const char*>, 4> modifier_names{{
    {Control, "CTRL"},
    {Alt, "ALT"},
    {Shift, "SHIFT"},
    {Super, "LOGO"},
}};

}  // namespace

std::optional<std::string> portal_trigger(const Chord& chord) {
  const auto keysym = x11::keysym_for_code(chord.code);
  if (!keysym) return std::nullopt;
  // Keysym names are the same in X11 and xkbcommon; this lookup needs no display.
  const char* key = XKeysymToString(*keysym);
  if (key == nullptr) return std::nullopt;
  std::string trigger;
  for (const auto& [modifier, name] : modifier_names) {
    if (chord.modifiers & modifier) trigger += std::string(name) + "+";
  }
  return trigger + key;
}

}  // namespace zarn::platform
