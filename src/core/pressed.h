#pragma once
#include <expected>
#include <optional>
#include <string>

#include "core/action.h"

namespace zarn {

struct AppState;

// The key chord the main window reports while it listens for a new shortcut.
struct Pressed {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  std::string code;
};

inline constexpr const char* key_refused = "That key cannot be used in a shortcut.";
inline constexpr const char* hold_modifier =
    "Hold Ctrl or Alt while pressing the key, so the shortcut cannot go off while you type.";
inline constexpr const char* kept_by_system = "The system keeps that shortcut for switching screens.";
inline constexpr const char* shortcut_taken = "That shortcut is already used for another capture.";

std::expected<std::string, std::string> shortcut_from_chord(const Pressed& pressed);
// None puts the action back to its default. Errors: shortcut_taken or the save's text.
std::expected<void, std::string> store_shortcut(AppState& state, Action action, std::optional<std::string> shortcut);

}  // namespace zarn
