#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/action.h"
#include "core/store.h"

namespace zarn {

std::string_view default_shortcut(Action action);
bool is_well_formed_shortcut(std::string_view shortcut);
// The caller holds the store's lock.
std::string effective_shortcut(const Store& store, Action action);
bool is_chosen(const Store& store, Action action);
std::optional<std::string> key_label(std::string_view code);
bool is_function_key(std::string_view code);
std::string shortcut_label(std::string_view shortcut);
// A chord the display server acts on itself and never hands to a program:
// Control+Alt with F1 to F12 switches terminals (Super does not change that, Shift does).
bool is_kept_by_system(std::string_view shortcut);

}  // namespace zarn
