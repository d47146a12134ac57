#include "app/startup.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "app/wiring.h"
#include "clipboard/gtk_clipboard.h"
#include "core/action.h"
#include "core/config.h"
#include "core/main_window.h"
#include "core/store.h"
#include "core/view.h"
#include "opener/gio_link_opener.h"
#include "platform/folders.h"
#include "platform/screen.h"
#include "shell/gtk_shell.h"
#include "tray/ayatana_tray.h"
#ifdef ZARN_AUTOMATION
#include "shell/automation.h"
#endif

namespace zarn::app {
namespace {

constexpr const char* product_name = "Screen ZARN";
constexpr const char* tray_id = "main";

// The indicator host loads the icon by name from a folder, so the bundled
// picture is written out to the user's runtime folder first.
std::expected<std::filesystem::path, std::string> tray_icon_file() {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "app.zarn.screenzarn" / "icons";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::unexpected("Could not create " + folder.string());
  GBytes* icon = g_resources_lookup_data("/app/zarn/assets/icon.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (icon == nullptr) return std::unexpected(std::string("The application icon is missing from the program."));
  std::filesystem::path file = folder / "screen-zarn.png";
  gsize size = 0;
  const void* data = g_bytes_get_data(icon, &size);
  GError* error = nullptr;
  bool written = g_file_set_contents(file.c_str(), static_cast<const char*>(data), static_cast<gssize>(size), &error);
  g_bytes_unref(icon);
  if (!written) {
    std::string text = error->message;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return file;
}

struct Running {
  std::unique_ptr<App> app;
  std::unique_ptr<linux_tray::AyatanaTray> tray;
#ifdef ZARN_AUTOMATION
  std::unique_ptr<linux_shell::AutomationServer> automation;
#endif
};

std::expected<void, std::string> setup(Running& running, linux_shell::GtkShell& shell, CommandTable& table,
                                       const Services& services) {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(folder.error());
  Store store = load_store(*folder / "state.json");
  running.app = std::make_unique<App>(std::move(store), services, build_config());
  App& app = *running.app;
  register_commands(table, app);
  shell.set_data_folder(*folder);
  shell.set_command_table(&table);

  std::vector<linux_tray::MenuEntry> creation;
  for (const char* id : {"area", "full", "video", "annotate", "open", "quit", ""}) {
    for (const auto& entry : tray_menu()) {
      if (entry.id == id) creation.push_back({entry.id, entry.text});
    }
  }
  std::vector<std::string> display;
  for (const auto& entry : tray_menu()) display.push_back(entry.id);
  auto icon = tray_icon_file();
  if (!icon) return std::unexpected(icon.error());
  auto tray = linux_tray::AyatanaTray::create(tray_id, product_name, *icon, creation, display,
                                              [&app](const std::string& id) { on_menu_item(app, id); });
  if (!tray) return std::unexpected(tray.error());
  running.tray = std::move(*tray);

  TrayCaptureItems items;
  for (Action action : all_actions) items[index_of(action)] = running.tray->item(std::string(action_name(action)));
  {
    std::lock_guard lock(app.state.tray_items_mutex);
    app.state.tray_capture_items = items;
  }
  finish_setup(app);

  if (auto created = shell.create(main_window_spec()); !created) return std::unexpected(created.error());

#ifdef ZARN_AUTOMATION
  linux_tray::AyatanaTray* tray_ptr = running.tray.get();
  linux_shell::AutomationHooks hooks;
  hooks.shell = &shell;
  hooks.menu = [tray_ptr](const std::string& id) { return tray_ptr->activate(id); };
  hooks.tray = [tray_ptr] { return tray_ptr->describe(); };
  auto automation = linux_shell::AutomationServer::start(linux_shell::automation_socket_path(), std::move(hooks));
  if (!automation) return std::unexpected("automation socket: " + automation.error());
  running.automation = std::move(*automation);
  shell.set_event_observer([server = running.automation.get()](std::string_view event, const std::string& payload) {
    server->publish(event, payload);
  });
#endif
  return {};
}

}  // namespace

platform::WindowSpec main_window_spec() {
  platform::WindowSpec window;
  window.label = main_window_label;
  window.page = "index.html";
  window.title = product_name;
  window.width = 400;
  window.height = 600;
  window.min_width = 360;
  window.min_height = 440;
  return window;
}

std::string video_item_text() { return "Record a video (" + std::to_string(video_seconds) + " seconds)"; }

std::vector<TrayEntry> tray_menu() {
  return {
      {"area", "Capture an area"},
      {"annotate", "Capture and annotate"},
      {"full", "Capture the whole screen"},
      {"video", video_item_text()},
      {"open", "Show recent captures"},
      {"", ""},
      {"quit", "Quit Screen ZARN"},
  };
}

void on_menu_item(App& app, const std::string& id) {
  if (auto action = action_from_name(id)) {
    on_capture_item(app, *action);
  } else if (id == "open") {
    show_main_window(app);
  } else if (id == "quit" && app.services.windows != nullptr) {
    app.services.windows->quit(0);
  }
}

bool on_close_request(App& app, const CommandTable& table, const std::string& label) {
  if (label == main_window_label) {
    if (app.services.windows != nullptr) app.services.windows->hide(label);
    return true;
  }
  if (label == "editor" && table.find("editor_cancelled") != nullptr) {
    (void)table.call("editor_cancelled", CommandInput{nlohmann::json::object()});
    // The cancelled session may have closed the window already.
    return app.services.windows == nullptr || !app.services.windows->exists(label);
  }
  return false;
}

int run() {
  auto built = linux_shell::GtkShell::build();
  if (!built) {
    std::fprintf(stderr, "error while building Screen ZARN: %s\n", built.error().c_str());
    return 1;
  }
  linux_shell::GtkShell& shell = **built;
  linux_clipboard::GtkClipboard clipboard;
  linux_opener::GioLinkOpener opener;
  ModuleServices modules = make_module_services();
  Services services;
  services.clipboard = &clipboard;
  services.opener = &opener;
  services.events = &shell;
  services.windows = &shell;
  services.hotkeys = modules.hotkeys.get();
  services.credentials = modules.credentials.get();

  CommandTable table;
  Running running;
  shell.set_link_handler([&opener](const std::string& url) { (void)opener.open(url); });
  shell.set_close_handler([&](const std::string& label) {
    // Before the setup step has built the state there is nothing to keep.
    return running.app != nullptr && on_close_request(*running.app, table, label);
  });
  std::thread warm_up([] { platform::prepare_selection(); });
  const int code = shell.run([&] {
    if (auto done = setup(running, shell, table, services); !done) {
      std::fprintf(stderr, "error while setting up Screen ZARN: %s\n", done.error().c_str());
      shell.quit(1);
    }
  });
  warm_up.join();
  platform::release_kept_screen();
  return code;
}

}  // namespace zarn::app
