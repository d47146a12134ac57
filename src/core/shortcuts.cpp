/*
 * Reads shortcut strings such as "Alt+Shift+KeyS", where the last part is the key and the parts
 * before it are modifiers, and settles which string an action uses. Each function splits the text
 * afresh, so nothing is kept between calls but constant tables. A label such as "Ctrl+S" is for
 * display and would itself fail the well-formed check.
 */
#include "core/shortcuts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <utility>
#include <vector>

namespace zarn {

namespace {

// Looked up by index_of(action), so the order here must follow that numbering.
constexpr std::array<std::string_view, 4> defaults{"Alt+Shift+KeyS", "Alt+Shift+KeyF", "Alt+Shift+KeyV",
                                                   "Alt+Shift+KeyA"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 23> named_keys{{
    {"Space", "Space"},
    {"Minus", "-"},
    {"Equal", "="},
    {"Comma", ","},
    {"Period", "."},
    {"Slash", "/"},
    {"Backslash", "\\"},
    {"Semicolon", ";"},
    {"Quote", "'"},
    {"Backquote", "`"},
    {"BracketLeft", "["},
    {"BracketRight", "]"},
    {"ArrowUp", "\u2191"},
    {"ArrowDown", "\u2193"},
    {"ArrowLeft", "\u2190"},
    {"ArrowRight", "\u2192"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page Up"},
    {"PageDown", "Page Down"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"PrintScreen", "Print Screen"},
}};

constexpr std::array<std::string_view, 4> modifier_names{"Control", "Alt", "Shift", "Super"};
// Paired by position with modifier_names; the shared order is also the order of words in a label.
constexpr std::array<std::string_view, 4> modifier_words{"Ctrl", "Alt", "Shift", "Win"};

// Splitting keeps empty parts: "Alt+" has two parts, the last one empty.
std::vector<std::string_view> split_parts(std::string_view shortcut) {
  // The parts are views into the caller's text, which must outlive them. Even empty text gives one
  // part, so callers take back() unchecked.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = shortcut.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(shortcut.substr(start));
      return parts;
    }
    parts.push_back(shortcut.substr(start, plus - start));
    start = plus + 1;
  }
}

bool is_modifier_name(std::string_view part) {
  for (std::string_view name : modifier_names) {
    if (part == name) return true;
  }
  return false;
}

}  // namespace

std::string_view default_shortcut(Action action) { return defaults[index_of(action)]; }

// Accepts F1 to F24 in plain form: "F05" fails on its leading zero, "F1x" because parsing stops
// before the end, and "F25" on the range.
bool is_function_key(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F' || code[1] == '0') return false;
  unsigned number = 0;
  auto digits = code.substr(1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() && number >= 1 && number <= 24;
}

// An empty result also marks the key as unknown, which is how is_well_formed_shortcut tests it.
std::optional<std::string> key_label(std::string_view code) {
  if (code.starts_with("Key") && code.size() > 3) {
    if (code.size() == 4 && code[3] >= 'A' && code[3] <= 'Z') return std::string(1, code[3]);
    return std::nullopt;
  }
  if (code.starts_with("Digit") && code.size() > 5) {
    if (code.size() == 6 && code[5] >= '0' && code[5] <= '9') return std::string(1, code[5]);
    return std::nullopt;
  }
  if (is_function_key(code)) return std::string(code);
  for (const auto& [name, label] : named_keys) {
    if (name == code) return std::string(label);
  }
  return std::nullopt;
}

// A bare key passes, and modifiers may come in any order or repeat. "Alt+" fails because its empty
// key has no label.
bool is_well_formed_shortcut(std::string_view shortcut) {
  auto parts = split_parts(shortcut);
  if (!key_label(parts.back())) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!is_modifier_name(parts[i])) return false;
  }
  return true;
}

// An unusable stored string is passed over but left in the store.
std::string effective_shortcut(const Store& store, Action action) {
  const auto& stored = store.shortcut(action);
  if (stored && is_well_formed_shortcut(*stored)) return *stored;
  return std::string(default_shortcut(action));
}

// Compares texts, so storing the default string itself does not count as a choice.
bool is_chosen(const Store& store, Action action) {
  return effective_shortcut(store, action) != default_shortcut(action);
}

std::string shortcut_label(std::string_view shortcut) {
  auto parts = split_parts(shortcut);
  std::string label;
  // Walking the fixed table makes the label independent of the input's order: "Shift+Control+KeyA"
  // gives "Ctrl+Shift+A", and a repeated modifier shows once.
  for (std::size_t word = 0; word < modifier_names.size(); ++word) {
    bool present = false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) present = present || parts[i] == modifier_names[word];
    if (present) {
      label += modifier_words[word];
      label += '+';
    }
  }
  label += key_label(parts.back()).value_or(std::string(parts.back()));
  return label;
}

bool is_kept_by_system(std::string_view shortcut) {
  auto parts = split_parts(shortcut);
  const std::string_view key = parts.back();
  if (!is_function_key(key)) return false;
  unsigned number = 0;
  // The result needs no check, since is_function_key has already parsed these digits.
  std::from_chars(key.data() + 1, key.data() + key.size(), number);
  if (number > 12) return false;
  const auto modifiers = std::span(parts).first(parts.size() - 1);
  auto has = [&](std::string_view name) { return std::ranges::find(modifiers, name) != modifiers.end(); };
  return has("Control") && has("Alt") && !has("Shift");
}

}  // namespace zarn
