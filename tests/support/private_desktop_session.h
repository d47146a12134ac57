#pragma once
// A whole desktop of the tests' own, from Debian's packages: GNOME (a headless
// gnome-shell on a virtual monitor) or KDE Plasma (a virtual kwin_wayland),
// each with a session bus of its own (and, for gnome-shell, which exits
// without one, a system bus too), PipeWire and WirePlumber, the desktop portal
// and the desktop's portal back end started on demand by that bus. Everything
// runs in one process group in one folder, ended with the object.
//
// Started once for all the tests of one rig: the object sets
// WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_CURRENT_DESKTOP of the
// test process, so that every program a test starts is on that desktop.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "private_portal.h"

namespace zarn::test {

enum class DesktopKind { Gnome, Kde };

class PrivateDesktopSession {
 public:
  explicit PrivateDesktopSession(DesktopKind kind) : kind_(kind) {
    char pattern[] = "/tmp/zarn-desktop.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    for (const char* sub : {"run", "home"}) std::filesystem::create_directory(folder_ / sub);
    chmod((folder_ / "run").c_str(), 0700);
    bus_address_ = "unix:path=" + (folder_ / "bus").string();
    socket_ = (folder_ / "run" / "wayland-0").string();
    write_system_bus_config();
    const auto started = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const std::string script = start_script();
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    if (!wait_for_compositor()) return;
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", desktop_name(), 1);
    unsetenv("DISPLAY");
    ready_ = PrivatePortal::offers("org.freedesktop.portal.Screenshot", backend_name());
    start_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  ~PrivateDesktopSession() { end_private_session(pid_, old_address_, folder_); }

  PrivateDesktopSession(const PrivateDesktopSession&) = delete;
  PrivateDesktopSession& operator=(const PrivateDesktopSession&) = delete;

  bool ok() const { return ready_; }
  DesktopKind kind() const { return kind_; }
  const std::string& bus_address() const { return bus_address_; }
  const std::string& socket() const { return socket_; }
  const std::filesystem::path& folder() const { return folder_; }
  // From the fork to the portal answering, for the rig's own report.
  double start_seconds() const { return start_seconds_; }
  std::string log() const {
    std::ifstream in(folder_ / "desktop.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  const char* desktop_name() const { return kind_ == DesktopKind::Gnome ? "GNOME" : "KDE"; }
  const char* backend_name() const {
    return kind_ == DesktopKind::Gnome ? "org.freedesktop.impl.portal.desktop.gnome"
                                       : "org.freedesktop.impl.portal.desktop.kde";
  }

  // gnome-shell gives up without a system bus (its login manager and
  // accounts lookups); an empty one that lets anyone in is enough.
  void write_system_bus_config() const {
    std::ofstream(folder_ / "system-bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (folder_ / "system-bus").string()
        << "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
           "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
           "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
           "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy></busconfig>\n";
  }

  // The session bus starts first and knows the display that the compositor
  // is about to open, so that the portal back ends it starts on demand (GTK
  // and Qt programs) reach it.
  std::string start_script() const {
    const std::string f = "'" + folder_.string() + "'";
    std::string script = "exec >" + f + "/desktop.log 2>&1; cd " + f + "; export XDG_RUNTIME_DIR=" + f +
                         "/run HOME=" + f + "/home XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=" + desktop_name() +
                         " DBUS_SESSION_BUS_ADDRESS='" + bus_address_ +
                         "'; unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME; ";
    if (kind_ == DesktopKind::Gnome) {
      script += "export DBUS_SYSTEM_BUS_ADDRESS='unix:path=" + (folder_ / "system-bus").string() +
                "'; dbus-daemon --nofork --config-file=system-bus.conf & ";
    } else {
      script += "export KDE_FULL_SESSION=true KDE_SESSION_VERSION=5; ";
    }
    const std::string bus_env = kind_ == DesktopKind::Gnome ? "GDK_BACKEND=wayland" : "QT_QPA_PLATFORM=wayland";
    script += "WAYLAND_DISPLAY='" + socket_ + "' " + bus_env + " dbus-daemon --session --nofork --address='" +
              bus_address_ + "' & ";
    script += "pipewire & (while [ ! -e run/pipewire-0 ]; do sleep 0.05; done; exec wireplumber) & ";
    script += "while [ ! -e bus ]; do sleep 0.02; done; ";
    if (kind_ == DesktopKind::Gnome) {
      script += "exec gnome-shell --headless --wayland --no-x11 --virtual-monitor 1920x1080";
    } else {
      // Debian's kwin_wayland carries a file capability (to raise its
      // scheduling limits) that an unprivileged container refuses to exec; a
      // copy has none.
      script +=
          "cp /usr/bin/kwin_wayland ./kwin_wayland && KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "
          "exec ./kwin_wayland --virtual --width 1920 --height 1080 --no-lockscreen";
    }
    return script;
  }

  bool wait_for_compositor() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket_) && std::filesystem::exists(folder_ / "bus")) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  DesktopKind kind_;
  pid_t pid_ = -1;
  bool ready_ = false;
  double start_seconds_ = 0;
  std::filesystem::path folder_;
  std::string bus_address_;
  std::string socket_;
  std::string old_address_;
};

}  // namespace zarn::test
