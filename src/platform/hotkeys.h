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

// What a chord starts, for a desktop that binds keys on the program's behalf
// and lists them to the user: a stable id and a line the user reads.
struct ChordPurpose {
  std::string id;
  std::string description;
};

// Whether the program can take keys itself, or only the desktop's own
// keyboard settings can bind them (to the program's command lines).
enum class HotkeyReach { SystemWide, DesktopSettingsOnly };

// System-wide hotkeys. Used on the event-loop thread only.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  virtual std::expected<Chord, std::string> parse(const std::string& shortcut) = 0;
  // False when the chord cannot be grabbed (another program holds it, or this
  // one does). Where the desktop binds the keys, true means asked for: the
  // desktop answers later, and a refusal comes through the bindings handler.
  virtual bool register_chord(const Chord& chord, const ChordPurpose& purpose,
                              std::function<void(KeyState)> handler) = 0;
  virtual void unregister_chord(const Chord& chord) = 0;
  virtual void unregister_all() = 0;
  // Called when what the chords are bound to changed without being asked: the
  // keyboard layout moved the keys (once the grabs have followed them as far
  // as they could), or the desktop answered a request for keys. Registering
  // the same chords again then tells which of them hold.
  virtual void set_bindings_handler(std::function<void()> handler) { (void)handler; }
  virtual HotkeyReach reach() const { return HotkeyReach::SystemWide; }
};

}  // namespace zarn::platform
