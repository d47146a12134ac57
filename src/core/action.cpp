/*
 * Maps each action to its lower-case name and back through one table, so both directions agree; an
 * unknown or differently cased name gives none.
 */
#include "core/action.h"

namespace zarn {

namespace {
constexpr std::array<std::string_view, 4> names{"area", "full", "video", "annotate"};
}

std::string_view action_name(Action action) { return names[index_of(action)]; }

std::optional<Action> action_from_name(std::string_view name) {
  for (Action action : all_actions) {
    if (names[index_of(action)] == name) return action;
  }
  return std::nullopt;
}

}  // namespace zarn
