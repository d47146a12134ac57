/*
 * Turns a pressed chord into shortcut text and stores such text for an action, refusing unusable
 * keys, chords the system keeps and duplicates.
 */
#include "core/pressed.h"

#include "core/app_state.h"
#include "core/shortcuts.h"

namespace zarn {

std::expected<std::string, std::string> shortcut_from_chord(const Pressed& pressed) {
  if (!key_label(pressed.code)) return std::unexpected(key_refused);
  // Shift alone is not enough, since Shift with a letter still types; function keys and
  // PrintScreen may stand alone.
  if (!is_function_key(pressed.code) && !pressed.ctrl && !pressed.alt && !pressed.meta &&
      pressed.code != "PrintScreen") {
    return std::unexpected(hold_modifier);
  }
  std::string shortcut;
  // The fixed order gives each chord one spelling, such as "Control+Shift+KeyA", which the string
  // comparisons rely on.
  if (pressed.ctrl) shortcut += "Control+";
  if (pressed.alt) shortcut += "Alt+";
  if (pressed.shift) shortcut += "Shift+";
  if (pressed.meta) shortcut += "Super+";
  shortcut += pressed.code;
  if (is_kept_by_system(shortcut)) return std::unexpected(kept_by_system);
  return shortcut;
}

std::expected<void, std::string> store_shortcut(AppState& state, Action action, std::optional<std::string> shortcut) {
  std::string value = shortcut.value_or(std::string(default_shortcut(action)));
  std::lock_guard lock(state.store_mutex);
  for (Action other : all_actions) {
    // Compares effective shortcuts, so another action's unchanged default also counts as taken.
    if (other != action && effective_shortcut(state.store, other) == value) return std::unexpected(shortcut_taken);
  }
  auto& stored = state.store.shortcut(action);
  if (value == default_shortcut(action)) {
    stored.reset();
  } else {
    stored = value;
  }
  return save_store(state.store);
}

}  // namespace zarn
