#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zarn {

// The four capture actions; the numbers are shared by shortcuts, flags, tray items and capture kinds.
enum class Action : std::size_t { Area = 0, Full = 1, Video = 2, Annotate = 3 };

inline constexpr std::array<Action, 4> all_actions{Action::Area, Action::Full, Action::Video, Action::Annotate};

inline constexpr std::size_t index_of(Action action) { return static_cast<std::size_t>(action); }

std::string_view action_name(Action action);
std::optional<Action> action_from_name(std::string_view name);

}  // namespace zarn
