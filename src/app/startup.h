#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "capture/capture_flows.h"
#include "core/app.h"
#include "core/command_table.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace zarn::app {

// The program's entry: hands `request` to the program already running in this
// session and ends, or makes the desktop, runs the setup step once the event
// loop is ready, then the loop until quit. Returns the exit code.
int run(platform::TimedRequest request);

// The main window as the program opens it; a launch that asks for a capture
// keeps it hidden, so that it is not in the picture.
platform::WindowOptions main_window_options(platform::InstanceRequest request = platform::InstanceRequest::Show);

// A request of a launch: the main window, or a capture as a shortcut starts it.
void on_instance_request(App& app, CaptureFlows& flows, platform::TimedRequest request);

// The tray menu ids in the order the user sees them ("" is the separator) and the text of each.
std::vector<platform::TrayMenuEntry> tray_menu();
std::string video_item_text();
std::string delayed_item_text();

// The countdown of the tray's delayed whole-screen item.
inline constexpr std::chrono::seconds tray_delay{5};

// What a chosen tray item does. Unknown ids are ignored.
void on_menu_item(App& app, CaptureFlows& flows, const std::string& id);

// A window asked to close: true keeps it open.
bool on_close_request(App& app, const CommandTable& table, const std::string& label);

}  // namespace zarn::app
