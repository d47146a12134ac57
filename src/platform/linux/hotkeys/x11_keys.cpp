/*
 * Turns the name of a physical key into an X keysym. Letters and digits are computed from their
 * last character, function keys from their number, and the rest are looked up in a table. Matching
 * is exact and case-sensitive; a name that fits none of these gives nothing.
 */
#include "platform/linux/hotkeys/x11_keys.h"

#include <X11/keysym.h>

#include <array>
#include <charconv>
#include <utility>

namespace zarn::platform::x11 {
namespace {

// The size must match the entries: a spare slot would hold an empty name with keysym 0, which an
// empty code would match.
constexpr std::array<std::pair<std::string_view, unsigned long>, 24> named_keys{{
    {"Space", XK_space},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Backquote", XK_grave},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"Insert", XK_Insert},
    {"Delete", XK_Delete},
    {"PrintScreen", XK_Print},
    {"Escape", XK_Escape},
}};

// "F" and a number 1..24 written without sign or leading zeros.
std::optional<unsigned long> function_key(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F' || code[1] == '0') return std::nullopt;
  unsigned n = 0;
  const char* first = code.data() + 1;
  const char* last = code.data() + code.size();
  auto [end, error] = std::from_chars(first, last, n);
  // The number must use up the whole rest, so "F1x" fails although its 1 is in range.
  if (error != std::errc{} || end != last || n < 1 || n > 24) return std::nullopt;
  // The keysyms are consecutive: F12 gives XK_F1 + 11, which is XK_F12.
  return XK_F1 + (n - 1);
}

}  // namespace

std::optional<unsigned long> keysym_for_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    // "KeyQ" gives XK_a + 16, which is XK_q.
    return XK_a + static_cast<unsigned long>(code[3] - 'A');
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return XK_0 + static_cast<unsigned long>(code[5] - '0');
  }
  if (auto f = function_key(code)) return f;
  for (const auto& [name, keysym] : named_keys) {
    if (name == code) return keysym;
  }
  return std::nullopt;
}

}  // namespace zarn::platform::x11
