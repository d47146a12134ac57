#pragma once
#include "capture/capture_flows.h"
#include "core/action.h"
#include "core/app.h"
#include "core/command_table.h"

namespace zarn::app {

// Gives each capture kind its branch.
void add_capture_branches(CaptureFlows& flows, App& app);
// Adds every command of every module to the table.
void register_commands(CommandTable& table, App& app, CaptureFlows& flows);
// The last steps of the setup, after the tray items are stored in the state:
// shortcut registration and the start-up session check.
void finish_setup(App& app, CaptureFlows& flows);
// A capture item of the tray menu was chosen.
void on_capture_item(CaptureFlows& flows, Action action);

}  // namespace zarn::app
