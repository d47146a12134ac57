/*
 * Turns a chord into the single integer in which Qt holds a key with its modifiers. The shared key
 * table gives the keysym, key_of maps that to Qt's number, and the modifier bits are added on top;
 * a key missing from either step gives no value.
 */
#include "platform/linux/hotkeys/qt_key_code.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

#include "platform/linux/hotkeys/x11_keys.h"

namespace zarn::platform {
namespace {

// Qt's modifier bits (Qt::KeyboardModifier).
constexpr std::array<std::pair<Modifier, int>, 4> modifier_bits{{
    {Shift, 0x02000000},
    {Control, 0x04000000},
    {Alt, 0x08000000},
    {Super, 0x10000000},
}};

// Keys beyond Latin-1, in Qt's numbering (Qt::Key).
constexpr std::array<std::pair<unsigned long, int>, 19> special_keys{{
    {XK_Escape, 0x01000000},   {XK_Tab, 0x01000001},         {XK_BackSpace, 0x01000003}, {XK_Return, 0x01000004},
    {XK_KP_Enter, 0x01000005}, {XK_Insert, 0x01000006},      {XK_Delete, 0x01000007},    {XK_Pause, 0x01000008},
    {XK_Print, 0x01000009},    {XK_Home, 0x01000010},        {XK_End, 0x01000011},       {XK_Left, 0x01000012},
    {XK_Up, 0x01000013},       {XK_Right, 0x01000014},       {XK_Down, 0x01000015},      {XK_Prior, 0x01000016},
    {XK_Next, 0x01000017},     {XK_Scroll_Lock, 0x01000026}, {XK_Menu, 0x01000055},
}};

std::optional<int> key_of(unsigned long keysym) {
  // Qt numbers letters by their capitals: XK_s (0x73) becomes 0x53. The next range also covers
  // lower case and would pass it unchanged, so this test comes first.
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<int>(keysym - XK_a + 'A');
  if (keysym >= XK_space && keysym <= XK_asciitilde) return static_cast<int>(keysym);
  // Both numberings are consecutive here, so F5 gives 0x01000034.
  if (keysym >= XK_F1 && keysym <= XK_F35) return 0x01000030 + static_cast<int>(keysym - XK_F1);
  for (const auto& [sym, key] : special_keys)
    if (sym == keysym) return key;
  return std::nullopt;
}

}  // namespace

std::optional<int> qt_key_code(const Chord& chord) {
  const auto keysym = x11::keysym_for_code(chord.code);
  if (!keysym) return std::nullopt;
  auto key = key_of(*keysym);
  if (!key) return std::nullopt;
  // The bits lie above every key number, so Ctrl+Shift+S gives 0x06000053.
  for (const auto& [modifier, bit] : modifier_bits)
    if (chord.modifiers & modifier) *key |= bit;
  return key;
}

}  // namespace zarn::platform
