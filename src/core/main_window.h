#pragma once
#include "core/app.h"

namespace zarn {

inline constexpr const char* main_window_label = "main";

// Show, unminimize and focus the main window; nothing when it does not exist.
void show_main_window(App& app);

}  // namespace zarn
