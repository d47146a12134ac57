#include "platform/linux/hotkeys/chord_parser.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/hotkeys/x11_keys.h"

namespace zarn::platform {
namespace {

std::optional<unsigned> modifier_bit(std::string_view name) {
  if (name == "Control") return Modifier::Control;
  if (name == "Alt") return Modifier::Alt;
  if (name == "Shift") return Modifier::Shift;
  if (name == "Super") return Modifier::Super;
  return std::nullopt;
}

}  // namespace

std::expected<Chord, std::string> parse_chord(const std::string& shortcut) {
  std::vector<std::string_view> parts;
  std::string_view rest = shortcut;
  for (;;) {
    auto plus = rest.find('+');
    parts.push_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  Chord chord;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto bit = modifier_bit(parts[i]);
    if (!bit) return std::unexpected("not a modifier: \"" + std::string(parts[i]) + "\"");
    chord.modifiers |= *bit;
  }
  // The key table is X11's keysyms, but it is only a list of the keys a
  // shortcut may use: no display is involved.
  if (!x11::keysym_for_code(parts.back()))
    return std::unexpected("not a key for a shortcut: \"" + std::string(parts.back()) + "\"");
  chord.code = std::string(parts.back());
  return chord;
}

}  // namespace zarn::platform
