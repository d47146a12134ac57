#include "app/wiring.h"

#include "core/core_commands.h"

namespace zarn::app {

ModuleServices make_module_services() { return {}; }

void register_commands(CommandTable& table, App& app) { register_core_commands(table, app); }

void finish_setup(App&) {}

void on_capture_item(App&, Action) {}

}  // namespace zarn::app
