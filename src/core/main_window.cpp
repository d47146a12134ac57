/*
 * Brings the main window forward through the window service, giving it focus last, once it is
 * shown and unminimized.
 */
#include "core/main_window.h"

namespace zarn {

void show_main_window(App& app) {
  auto* windows = app.services.windows;
  if (windows == nullptr || !windows->exists(main_window_label)) return;
  windows->show(main_window_label);
  windows->unminimize(main_window_label);
  windows->focus(main_window_label);
}

}  // namespace zarn
