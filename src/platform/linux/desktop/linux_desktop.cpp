// The Linux desktop: GTK and WebKitGTK windows, an AppIndicator tray, X11
// screen and hotkeys, the Secret Service, the GTK clipboard and the XDG
// autostart folder.
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "autostart/autostart_entry.h"
#include "clipboard/data_control_clipboard.h"
#include "clipboard/focus_clipboard.h"
#include "clipboard/gtk_clipboard.h"
#include "credentials/secret_credential_store.h"
#include "hotkeys/desktop_bound_hotkeys.h"
#include "hotkeys/kglobalaccel_hotkeys.h"
#include "hotkeys/portal_hotkeys.h"
#include "hotkeys/x11_hotkeys.h"
#include "opener/gio_link_opener.h"
#include "platform/desktop.h"
#include "platform/linux/portal/portal_backends.h"
#include "screen/wayland/wayland_screen.h"
#include "screen/x11_screen.h"
#include "shell/gtk_shell.h"
#include "tray/ayatana_tray.h"
#include "video/linux_video_recorder.h"
#ifdef ZARN_AUTOMATION
#include "shell/automation.h"
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace zarn::platform {
namespace {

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

// Under a Wayland session X11 programs run through XWayland, where a grab of
// the screen reads black and a grabbed key never arrives: the toolkit's choice
// of display decides the back ends.
bool wayland_session() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

// A Wayland desktop binds keys for a program through its own service (KDE)
// or its portal, if at all: the portal of this desktop, not another desktop's
// installed beside it.
std::unique_ptr<Hotkeys> make_hotkeys() {
  if (!wayland_session()) return make_x11_hotkeys();
  if (auto kde = make_kglobalaccel_hotkeys()) return kde;
  if (portal::desktop_portal_has("org.freedesktop.impl.portal.GlobalShortcuts")) {
    if (auto portal = make_portal_hotkeys()) return portal;
  }
  return make_desktop_bound_hotkeys();
}

// Data-control where the compositor offers it (wlroots, KDE); elsewhere
// (GNOME) a window that takes focus to copy.
std::unique_ptr<Clipboard> make_wayland_clipboard() {
  if (!wayland_session()) return nullptr;
  if (auto data_control = linux_clipboard::make_data_control_clipboard()) return data_control;
  return std::make_unique<linux_clipboard::FocusClipboard>();
}

std::unique_ptr<Screen> make_screen() { return wayland_session() ? wayland::make_wayland_screen() : make_x11_screen(); }

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(std::unique_ptr<linux_shell::GtkShell> shell)
      : shell_(std::move(shell)),
        wayland_clipboard_(make_wayland_clipboard()),
        hotkeys_(make_hotkeys()),
        credentials_(make_secret_credential_store()),
        screen_(make_screen()),
        video_recorder_(linux_video::make_video_recorder(wayland_session() ? linux_video::FrameSource::Wayland
                                                                           : linux_video::FrameSource::X11)),
        login_start_(linux_autostart::make_login_start()) {
    shell_->set_link_handler([this](const std::string& url) { (void)opener_.open(url); });
  }

  Windows& windows() override { return *shell_; }
  EventSink& events() override { return *shell_; }
  Clipboard& clipboard() override {
    return wayland_clipboard_ ? *wayland_clipboard_ : static_cast<Clipboard&>(clipboard_);
  }
  LinkOpener& opener() override { return opener_; }
  Hotkeys& hotkeys() override { return *hotkeys_; }
  CredentialStore& credentials() override { return *credentials_; }
  Screen& screen() override { return *screen_; }
  VideoRecorder& video_recorder() override { return *video_recorder_; }
  LoginStart& login_start() override { return *login_start_; }

  void serve_pages(const std::filesystem::path& data_folder, const PageCommands& commands) override {
    shell_->set_data_folder(data_folder);
    shell_->set_page_commands(&commands);
  }

  void set_close_handler(std::function<bool(const std::string&)> handler) override {
    shell_->set_close_handler(std::move(handler));
  }

  std::expected<Tray*, std::string> create_tray(const std::string& title,
                                                const std::vector<TrayMenuEntry>& creation_order,
                                                const std::vector<std::string>& display_order,
                                                std::function<void(const std::string&)> on_item) override {
    auto icon = tray_icon_file();
    if (!icon) return std::unexpected(icon.error());
    auto tray =
        linux_tray::AyatanaTray::create(tray_id, title, *icon, creation_order, display_order, std::move(on_item));
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return tray_.get();
  }

  int run(const std::function<void()>& ready) override {
    // Logging out or `kill` ends the program with SIGTERM, Ctrl+C in a
    // terminal with SIGINT: both quit through the main loop, as the tray's
    // Quit does, so that GTK hands the clipboard to a clipboard manager
    // instead of the link vanishing with the program.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(signal_number, quit_on_signal, shell_.get());
    return shell_->run([this, ready] {
      ready();
      start_automation();
    });
  }

 private:
  static gboolean quit_on_signal(gpointer shell) {
    static_cast<linux_shell::GtkShell*>(shell)->quit(0);
    return G_SOURCE_CONTINUE;
  }

#ifdef ZARN_AUTOMATION
  // Once the program is set up, so that a test never reaches a half-made program.
  // Compiled into the build the scripts share, but only the test desktop
  // (scripts/test-env) asks for the socket: a program the user starts has none.
  void start_automation() {
    const char* wanted = std::getenv("ZARN_AUTOMATION");
    if (wanted == nullptr || std::string_view(wanted) != "1") return;
    linux_shell::AutomationHooks hooks;
    hooks.shell = shell_.get();
    linux_tray::AyatanaTray* tray = tray_.get();
    hooks.menu = [tray](const std::string& id) { return tray != nullptr && tray->activate(id); };
    hooks.tray = [tray] { return tray != nullptr ? tray->describe() : nlohmann::json::array(); };
    auto automation = linux_shell::AutomationServer::start(linux_shell::automation_socket_path(), std::move(hooks));
    if (!automation) {
      std::fprintf(stderr, "error while setting up Screen ZARN: automation socket: %s\n", automation.error().c_str());
      shell_->quit(1);
      return;
    }
    automation_ = std::move(*automation);
    shell_->set_event_observer([server = automation_.get()](std::string_view event, const std::string& payload) {
      server->publish(event, payload);
    });
  }
  std::unique_ptr<linux_shell::AutomationServer> automation_;
#else
  void start_automation() {}
#endif

  std::unique_ptr<linux_shell::GtkShell> shell_;
  linux_clipboard::GtkClipboard clipboard_;
  // On Wayland: the toolkit's clipboard takes nothing from a program without
  // keyboard focus.
  std::unique_ptr<Clipboard> wayland_clipboard_;
  linux_opener::GioLinkOpener opener_;
  std::unique_ptr<Hotkeys> hotkeys_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<VideoRecorder> video_recorder_;
  std::unique_ptr<LoginStart> login_start_;
  std::unique_ptr<linux_tray::AyatanaTray> tray_;
};

}  // namespace

std::expected<std::unique_ptr<Desktop>, std::string> make_desktop() {
  auto shell = linux_shell::GtkShell::build();
  if (!shell) return std::unexpected(shell.error());
  return std::make_unique<LinuxDesktop>(std::move(*shell));
}

}  // namespace zarn::platform
