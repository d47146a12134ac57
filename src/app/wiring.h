#pragma once
#include <memory>

#include "core/app.h"
#include "core/action.h"
#include "core/command_table.h"

namespace zarn::app {

// The services that come from modules outside the shell.
struct ModuleServices {
  std::unique_ptr<platform::Hotkeys> hotkeys;
  std::unique_ptr<platform::CredentialStore> credentials;
};

// Called by the shell while it is being built, before the event loop runs.
ModuleServices make_module_services();
// Adds every command of every module to the table.
void register_commands(CommandTable& table, App& app);
// The last steps of the setup, after the tray items are stored in the state:
// shortcut registration and the start-up session check.
void finish_setup(App& app);
// A capture item of the tray menu was chosen.
void on_capture_item(App& app, Action action);

}  // namespace zarn::app
