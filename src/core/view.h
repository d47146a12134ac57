#pragma once
#include <string>

#include "core/app.h"

namespace zarn {

inline constexpr int video_seconds = 7;
inline constexpr const char* state_changed_event = "state-changed";

// The compact JSON of everything the main window shows, built in one pass.
std::string view_json(AppState& state);
// Sends "state-changed" with the view to the pages; dropped when no sink is there.
void push_view(App& app);

}  // namespace zarn
