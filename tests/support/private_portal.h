#pragma once
// The desktop portal beside a private sway: a session bus of its own, started
// after the compositor so that the portals it starts on demand reach it, and
// PipeWire, without which wlroots' portal does not start at all. Everything
// runs in one process group, ended with the fixture.
//
// A test that stands in for a desktop's portal itself names a folder of its
// own portal files and starts its back end on the bus before it asks.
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

namespace zarn::test {

// Ends a private session: its process group (the portals, and what the bus
// started on demand, with the documents portal's mount), then gives the test
// back its own session bus and removes the session's folder.
inline void end_private_session(pid_t group, const std::string& old_bus_address, const std::filesystem::path& folder) {
  if (group > 0) {
    kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(group, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-group, SIGKILL);
    waitpid(group, nullptr, WNOHANG);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (kill(-group, 0) == 0 && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (old_bus_address.empty())
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_address.c_str(), 1);
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

struct PortalRig {
  std::string desktop = "sway";
  std::string portals_folder;  // empty: the installed portals
  bool pipewire = true;
  // WirePlumber, which links a stream that asks for a node to that node.
  bool session_manager = false;
  // Awaited before the fixture is ready; empty: the test waits itself.
  std::string interface = "org.freedesktop.portal.Screenshot";
  std::string backend = "org.freedesktop.impl.portal.desktop.wlr";
};

class PrivatePortal {
 public:
  explicit PrivatePortal(const PortalRig& rig = {}) {
    char pattern[] = "/tmp/zarn-portal.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::filesystem::create_directory(folder_ / "run");
    chmod((folder_ / "run").c_str(), 0700);
    const std::string address = "unix:path=" + (folder_ / "bus").string();
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
      setenv("XDG_CURRENT_DESKTOP", rig.desktop.c_str(), 1);
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      if (!rig.portals_folder.empty()) setenv("XDG_DESKTOP_PORTAL_DIR", rig.portals_folder.c_str(), 1);
      const std::string log = (folder_ / "portal.log").string();
      const std::string manager = rig.session_manager
                                      ? "(while [ ! -e \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done; "
                                        "exec wireplumber) & "
                                      : "";
      const std::string script = "exec >'" + log + "' 2>&1; " + (rig.pipewire ? "pipewire & " + manager : "") +
                                 "exec dbus-daemon --session --nofork --address='" + address + "'";
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(folder_ / "bus") &&
          (!rig.pipewire || std::filesystem::exists(folder_ / "run" / "pipewire-0"))) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;
    if (ready_ && !rig.interface.empty()) ready_ = offers(rig.interface, rig.backend);
  }

  ~PrivatePortal() { end_private_session(pid_, old_address_, folder_); }

  PrivatePortal(const PrivatePortal&) = delete;
  PrivatePortal& operator=(const PrivatePortal&) = delete;

  bool ok() const { return ready_; }
  const std::string& address() const { return address_; }
  // XDG_RUNTIME_DIR of the portal's side, where PipeWire's socket is.
  std::filesystem::path runtime_folder() const { return folder_ / "run"; }

  // Started on demand, the portal and a desktop's one may take a while; a
  // call that arrives while they are still starting can go unanswered, so the
  // tests begin once both are up.
  static bool offers(const std::string& interface, const std::string& backend) {
    const std::string desktop =
        "gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop"
        " 2>/dev/null | grep -q " +
        interface;
    const std::string backend_up =
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.NameHasOwner " +
        backend + " 2>/dev/null | grep -q true";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::system(desktop.c_str()) == 0 && std::system(backend_up.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string log() const {
    std::ifstream in(folder_ / "portal.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::filesystem::path folder_;
  std::string old_address_;
  std::string address_;
};

}  // namespace zarn::test
