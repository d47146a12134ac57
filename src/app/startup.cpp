/*
 * Brings the program up and answers what reaches it from outside: tray choices, requests of later
 * launches and windows asked to close. run claims the instance, makes the desktop and fills the
 * services, then enters the event loop, which calls setup to build the state, flows, commands,
 * tray and main window. The tray and launch handlers work on the same App and CaptureFlows, so
 * their captures meet in CaptureFlows::start.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/command_line.h"
#include "app/wiring.h"
#include "capture/outbox.h"
#include "core/action.h"
#include "core/command_bridge.h"
#include "core/config.h"
#include "core/main_window.h"
#include "core/store.h"
#include "core/view.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/network.h"
#include "platform/save_dialog.h"

namespace zarn::app {
namespace {

constexpr const char* product_name = "Screen ZARN";

// What the setup step makes; it lives as long as the event loop runs.
struct Running {
  // Null until setup has built the state; the close handler in run tests for that.
  std::unique_ptr<App> app;
  std::unique_ptr<CaptureFlows> flows;
  std::unique_ptr<CommandBridge> bridge;
  std::unique_ptr<OutboxUploader> outbox;
  std::unique_ptr<platform::NetworkWatch> network;
};

// The steps build on each other, so their order matters. A failure comes back as text and leaves
// what was already made in running; run then prints the text and quits the loop with code 1.
std::expected<void, std::string> setup(Running& running, platform::Desktop& desktop, CommandTable& table,
                                       const Services& services, platform::Instance& instance,
                                       platform::TimedRequest request) {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(folder.error());
  Store store = load_store(*folder / "state.json");
  Config config = build_config();
  config.pictures_folder = platform::pictures_folder();
  running.app = std::make_unique<App>(std::move(store), services, std::move(config));
  App& app = *running.app;
  running.flows = std::make_unique<CaptureFlows>(app);
  CaptureFlows& flows = *running.flows;
  add_capture_branches(flows, app);
  register_commands(table, app, flows);
  running.bridge = std::make_unique<CommandBridge>(table);
  // Pages are served once the table is filled, so that a page finds its commands from the start.
  desktop.serve_pages(*folder, *running.bridge);

  std::vector<platform::TrayMenuEntry> creation;
  // The order in which the items are made, which differs from the order shown. An entry added to
  // tray_menu must be named here too: otherwise display would list an id for which no item was
  // made.
  for (const char* id : {"area", "full", "video", "annotate", "text", "delayed", "open", "quit", ""}) {
    for (const auto& entry : tray_menu()) {
      if (entry.id == id) creation.push_back(entry);
    }
  }
  std::vector<std::string> display;
  for (const auto& entry : tray_menu()) display.push_back(entry.id);
  auto tray = desktop.create_tray(product_name, creation, display,
                                  [&app, &flows](const std::string& id) { on_menu_item(app, flows, id); });
  if (!tray) return std::unexpected(tray.error());

  TrayCaptureItems items;
  // Finds the items by action name, so the tray ids of these captures must equal the action names.
  // on_menu_item relies on the same match.
  for (Action action : all_actions) items[index_of(action)] = (*tray)->item(std::string(action_name(action)));
  {
    std::lock_guard lock(app.state.tray_items_mutex);
    app.state.tray_capture_items = items;
  }
  finish_setup(app, flows);
  running.outbox = std::make_unique<OutboxUploader>(app);
  // The watch does not call the uploader itself; it leaves a wake-up in the shared state.
  running.network = platform::watch_network([&app] { app.state.outbox_wake.request(OutboxWake::When::Now); });

  if (auto created = desktop.windows().create(main_window_options(request.request)); !created)
    return std::unexpected(created.error());
  // The launch's own request waits until the branches, tray and window exist. Show needs nothing
  // more, as the window was just opened visible.
  if (request.request != platform::InstanceRequest::Show) on_instance_request(app, flows, request);
  // Set last, so that a request from a later launch cannot meet a half-built state.
  instance.set_request_handler(
      [&app, &flows](platform::TimedRequest later) { on_instance_request(app, flows, later); });
  return {};
}

// Everything that outlives the event loop.
struct Kept {
  std::unique_ptr<platform::Instance> instance;
  std::unique_ptr<platform::Desktop> desktop;
  // Holds bare pointers into the desktop, the instance and the file chooser, which stay valid
  // because Kept is not freed.
  Services services;
  std::unique_ptr<platform::FileChooser> file_chooser;
  CommandTable table;
  Running running;
};

}  // namespace

platform::WindowOptions main_window_options(platform::InstanceRequest request) {
  platform::WindowOptions window;
  window.label = main_window_label;
  window.page = "index.html";
  window.title = product_name;
  window.width = 400;
  window.height = 600;
  window.min_width = 360;
  window.min_height = 440;
  // Hidden in the tray, the page would hold most of the program's memory.
  window.release_page_after_hidden = std::chrono::seconds(60);
  if (request != platform::InstanceRequest::Show) window.start = platform::WindowStart::Hidden;
  return window;
}

// Built from the constant, so that the label follows a change of the recording length.
std::string video_item_text() { return "Record a video (" + std::to_string(video_seconds) + " seconds)"; }

// With tray_delay at 5 this reads "Whole screen in 5 seconds".
std::string delayed_item_text() { return "Whole screen in " + std::to_string(tray_delay.count()) + " seconds"; }

// The ids tie three places together: on_menu_item acts on them, and setup names them in its
// creation list and looks up the capture items by them.
std::vector<platform::TrayMenuEntry> tray_menu() {
  return {
      {"area", "Capture an area"},          {"annotate", "Capture and annotate"},
      {"full", "Capture the whole screen"}, {"video", video_item_text()},
      {"text", "Copy text from an area"},   {"delayed", delayed_item_text()},
      {"open", "Show recent captures"},     {"", ""},
      {"quit", "Quit Screen ZARN"},
  };
}

void on_menu_item(App& app, CaptureFlows& flows, const std::string& id) {
  // Ids that are action names are handled together; the ones below have no action of their own.
  if (auto action = action_from_name(id)) {
    on_capture_item(flows, *action);
  } else if (id == "text") {
    flows.start(CaptureKind::Text, CaptureTrigger::Tray);
  } else if (id == "delayed") {
    flows.start(CaptureKind::Full, CaptureTrigger::Tray, tray_delay);
  } else if (id == "open") {
    show_main_window(app);
  } else if (id == "quit" && app.services.windows != nullptr) {
    app.services.windows->quit(0);
  }
}

void on_instance_request(App& app, CaptureFlows& flows, platform::TimedRequest timed) {
  // The command line keeps to the limit; a request from elsewhere on the bus is held to it too.
  const std::chrono::seconds delay(std::min(timed.delay_seconds, largest_delay));
  switch (timed.request) {
    case platform::InstanceRequest::Show:
      return show_main_window(app);
    case platform::InstanceRequest::Area:
      // The Shortcut trigger makes the flow start without hiding the main window or waiting first,
      // and a cancelled capture does not bring that window up.
      return flows.start(CaptureKind::Area, CaptureTrigger::Shortcut, delay);
    case platform::InstanceRequest::Full:
      return flows.start(CaptureKind::Full, CaptureTrigger::Shortcut, delay);
    case platform::InstanceRequest::Annotate:
      return flows.start(CaptureKind::Annotate, CaptureTrigger::Shortcut, delay);
    case platform::InstanceRequest::Video:
      return flows.start(CaptureKind::Video, CaptureTrigger::Shortcut, delay);
    case platform::InstanceRequest::Text:
      return flows.start(CaptureKind::Text, CaptureTrigger::Shortcut, delay);
  }
}

bool on_close_request(App& app, const CommandTable& table, const std::string& label) {
  if (label == main_window_label) {
    // Closing the main window only hides it, so the program goes on in the tray.
    if (app.services.windows != nullptr) app.services.windows->hide(label);
    return true;
  }
  // Closing the editor has to end its session too, so the command is called before the window's
  // fate is decided. If the window still exists afterwards, false lets it close; if it is gone,
  // true leaves nothing more to do.
  if (label == editor_window_label && table.find("editor_cancelled") != nullptr) {
    (void)table.call("editor_cancelled", CommandInput{nlohmann::json::object()});
    // The cancelled session may have closed the window already.
    return app.services.windows == nullptr || !app.services.windows->exists(label);
  }
  return false;
}

int run(platform::TimedRequest request) {
  // The claim carries the request, so that a program already running receives it. Nothing else is
  // built before the role is known.
  auto claim = platform::claim_instance(request);
  if (!claim) {
    std::fprintf(stderr, "error while starting Screen ZARN: %s\n", claim.error().c_str());
    return 1;
  }
  if (claim->role == platform::InstanceRole::HandedOver) return 0;
  auto made = platform::make_desktop();
  if (!made) {
    std::fprintf(stderr, "error while building Screen ZARN: %s\n", made.error().c_str());
    return 1;
  }
  // Capture, deletion, sign-in and session-check threads and the command
  // workers may still be running, or wake, after the loop ends; they reach the
  // desktop, the command table and what the setup step made. None of these is
  // ever destroyed: the process ends straight after this returns (main), and
  // takes them with it.
  auto& kept = *new Kept{std::move(claim->instance), std::move(*made)};
  platform::Desktop& desktop = *kept.desktop;
  Services& services = kept.services;
  // The services are filled before the loop starts, since setup hands them to App.
  services.clipboard = &desktop.clipboard();
  services.opener = &desktop.opener();
  services.events = &desktop.events();
  services.windows = &desktop.windows();
  services.hotkeys = &desktop.hotkeys();
  services.credentials = &desktop.credentials();
  services.screen = &desktop.screen();
  services.video_recorder = &desktop.video_recorder();
  services.notifier = &kept.instance->notifier();
  services.login_start = &desktop.login_start();
  kept.file_chooser = platform::make_file_chooser();
  services.file_chooser = kept.file_chooser.get();

  CommandTable& table = kept.table;
  Running& running = kept.running;
  desktop.set_close_handler([&](const std::string& label) {
    // Before the setup step has built the state there is nothing to keep.
    return running.app != nullptr && on_close_request(*running.app, table, label);
  });
  // Runs beside the start of the loop, so that the window and tray do not wait for it.
  std::thread warm_up([&desktop] { desktop.screen().prepare_selection(); });
  const int code = desktop.run([&] {
    if (auto done = setup(running, desktop, table, services, *kept.instance, request); !done) {
      std::fprintf(stderr, "error while setting up Screen ZARN: %s\n", done.error().c_str());
      desktop.windows().quit(1);
    }
  });
  // A std::thread destroyed unjoined would terminate the process, and the screen must not be
  // released while this thread still prepares it.
  warm_up.join();
  // Called by hand, because the desktop is not destroyed and no destructor would do it.
  desktop.screen().release_kept_screen();
  return code;
}

}  // namespace zarn::app
