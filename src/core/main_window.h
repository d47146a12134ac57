#pragma once
#include "core/app.h"
#include "core/window_labels.h"

namespace zarn {

// Show, unminimize and focus the main window; nothing when it does not exist.
void show_main_window(App& app);

}  // namespace zarn
