/*
 * Splits a shortcut at each plus sign, gathers the parts before the last as modifier bits, and
 * turns the last into a GDK key value by way of a key name. keyval_name() finds that name in a
 * table first, then by pattern for letters, digits, numpad digits and function keys. One part that
 * is not recognised makes the whole result empty.
 */
#include "tray/accelerator.h"

#include <gdk/gdk.h>

#include <map>
#include <string_view>

namespace zarn::linux_tray {
namespace {

std::optional<std::string> keyval_name(std::string_view code) {
  static const std::map<std::string_view, std::string_view> named{
      {"Space", "space"},
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"Backquote", "grave"},
      {"PrintScreen", "Print"},
      {"Pause", "Pause"},
      {"ScrollLock", "Scroll_Lock"},
      {"ContextMenu", "Menu"},
      {"IntlBackslash", "less"},
      {"NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "KP_Subtract"},
      {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"},
      {"NumpadDecimal", "KP_Decimal"},
      {"NumpadEnter", "KP_Enter"},
  };
  if (auto it = named.find(code); it != named.end()) return std::string(it->second);
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    // The lower-case letter names the unshifted key, so KeyS gives "s" and Shift stays a separate
    // modifier bit.
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return std::string(1, code[5]);
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return "KP_" + std::string(1, code[6]);
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int number = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // F1 to F24 pass under their own name; the test of the first digit turns away F05, which would
    // otherwise count as 5.
    if (number >= 1 && number <= 24 && code[1] != '0') return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(const std::string& shortcut) {
  Accelerator result;
  std::string_view rest = shortcut;
  while (true) {
    std::size_t plus = rest.find('+');
    std::string_view part = rest.substr(0, plus);
    // With no further plus, this part is the key: "Alt+Shift+KeyS" gets here on the third pass
    // with "KeyS". An empty last part, as in "Alt+", finds no name and fails.
    if (plus == std::string_view::npos) {
      auto name = keyval_name(part);
      if (!name) return std::nullopt;
      result.keyval = gdk_keyval_from_name(name->c_str());
      // GDK answers VoidSymbol for a name it does not know.
      if (result.keyval == GDK_KEY_VoidSymbol || result.keyval == 0) return std::nullopt;
      return result;
    }
    unsigned bit = 0;
    if (part == "Control")
      bit = GDK_CONTROL_MASK;
    else if (part == "Alt")
      bit = GDK_MOD1_MASK;
    else if (part == "Shift")
      bit = GDK_SHIFT_MASK;
    else if (part == "Super")
      bit = GDK_SUPER_MASK;
    // Rejects unknown names, a key placed before the end and a modifier given twice.
    if (bit == 0 || (result.modifiers & bit) != 0) return std::nullopt;
    result.modifiers |= bit;
    rest = rest.substr(plus + 1);
  }
}

}  // namespace zarn::linux_tray
