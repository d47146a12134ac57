#pragma once
#include <expected>
#include <functional>
#include <string>

namespace zarn::platform {

// A system-wide key chord parsed from a shortcut string such as "Alt+Shift+KeyS".
struct Chord {
  unsigned modifiers = 0;  // bit set of Modifier
  std::string code;        // the physical key code of the UI Events standard
  friend bool operator==(const Chord&, const Chord&) = default;
};

enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };

enum class KeyState { Pressed, Released };

// Whether the program can take keys itself, or only the desktop's own
// keyboard settings can bind them (to the program's command lines).
enum class HotkeyReach { SystemWide, DesktopSettingsOnly };

// System-wide hotkeys. Used on the event-loop thread only.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  virtual std::expected<Chord, std::string> parse(const std::string& shortcut) = 0;
  // False when the chord cannot be grabbed (another program holds it, or this one does).
  virtual bool register_chord(const Chord& chord, std::function<void(KeyState)> handler) = 0;
  virtual void unregister_chord(const Chord& chord) = 0;
  virtual void unregister_all() = 0;
  // Called after the keyboard layout changed, once the grabs have followed
  // the keys to their new places as far as they could. Where a layout change
  // cannot move a chord (a system that binds the key itself), it never runs.
  virtual void set_layout_handler(std::function<void()> handler) { (void)handler; }
  virtual HotkeyReach reach() const { return HotkeyReach::SystemWide; }
};

}  // namespace zarn::platform
