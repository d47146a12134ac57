// A desktop of its own for driving the real program: an X server (or, for a
// Wayland session, the compositor the test started), a session bus and
// keyring, private folders with a recording URL handler, the reference
// service on the address the program was built for, and the program itself.
// Users define ZARN_PROGRAM, ZARNCTL and ZARN_SOURCE_DIR.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "http_get.h"
#include "service_process.h"
#include "sign_in_helper.h"

// Last: Xlib defines names the headers above use.
#include "private_x.h"
#include "program_io.h"

extern char** environ;

namespace zarn::flows_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zarn::test::eventually;
using zarn::test::finish;
using zarn::test::Pattern;
using zarn::test::Result;
using zarn::test::slurp;
using zarn::test::spawn;
using zarn::test::trim;

inline constexpr int screen_width = 1920;
inline constexpr int screen_height = 1080;
inline const Pattern pattern = [](int x, int y) { return zarn::test::scrambled(x, y, 0x5eed); };

// Which display the program finds. A Wayland session is the compositor that
// WAYLAND_DISPLAY names, started by the test beforehand; the program then sees
// no X server at all, as on a desktop without XWayland.
enum class Session { X11, Wayland };

// Whose session bus the desktop's programs use: one of the test's own, or the
// one of a whole desktop the rig started (its portal and services are there).
enum class SessionBus { Own, Given };

// A desktop of the test's own: its X server, folders, URL handler, an empty
// keyring entry for the program, the reference service and the program.
class Desktop {
 public:
  explicit Desktop(int width = screen_width, int height = screen_height) : x_(std::in_place, width, height) {
    set_up(width, height);
  }
  explicit Desktop(Session session, SessionBus bus = SessionBus::Own) : session_(session), bus_(bus) {
    if (session == Session::X11) {
      x_.emplace(screen_width, screen_height);
    } else {
      unsetenv("DISPLAY");
      setenv("GDK_BACKEND", "wayland", 1);
    }
    set_up(screen_width, screen_height);
  }
  ~Desktop() {
    stop_program();
    service_.reset();
    if (keyring_pid_ > 0) {
      ::kill(keyring_pid_, SIGTERM);
      ::waitpid(keyring_pid_, nullptr, 0);
    }
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Display* display() const { return x_ ? x_->display() : nullptr; }
  bool ok() const {
    const bool screen_ok = session_ == Session::Wayland || (x_ && x_->ok());
    return screen_ok && handler_ok_ && (bus_pid_ > 0 || bus_ == SessionBus::Given) && keyring_pid_ > 0;
  }

  // A session bus and an unlocked keyring of the desktop's own, so a session
  // stored here is never seen by programs of other tests.
  void start_keyring() {
    if (bus_ == SessionBus::Given) {
      start_keyring_daemon();
      return;
    }
    std::vector<std::string> launch{"dbus-launch", "--sh-syntax"};
    if (session_ == Session::Wayland) launch.push_back("--config-file=" + bus_open_to_all_users().string());
    for (const auto& [name, value] : variables(run(launch).out)) {
      if (name == "DBUS_SESSION_BUS_ADDRESS") setenv(name.c_str(), value.c_str(), 1);
      if (name == "DBUS_SESSION_BUS_PID") bus_pid_ = std::stoi(value);
    }
    start_keyring_daemon();
  }
  void start_keyring_daemon() {
    // An empty password (one empty line) unlocks the new login keyring without
    // a prompt. In the foreground, so that the desktop can end it.
    std::ofstream(root_ / "password") << "\n";
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                         root_ / "keyring-out", root_ / "keyring-err", root_ / "password");
    const bool on_bus = eventually([&] {
      return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"})
                 .out.find("boolean true") != std::string::npos;
    });
    if (!on_bus) keyring_pid_ = -1;
  }
  // The compositor runs its key bindings' commands as its own user, which
  // differs from the test's when the tests run as root (sway refuses root):
  // the session bus lets every user of the machine in, so that a capture
  // option bound to a key reaches the running program.
  fs::path bus_open_to_all_users() {
    const fs::path config = root_ / "session-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <include>/usr/share/dbus-1/session.conf</include>\n"
                             "  <policy context=\"default\"><allow user=\"*\"/></policy>\n"
                             "</busconfig>\n";
    return config;
  }
  // NAME='value'; or NAME=value lines of a shell snippet.
  static std::vector<std::pair<std::string, std::string>> variables(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (const std::size_t semi = value.find(';'); semi != std::string::npos) value.resize(semi);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      out.emplace_back(line.substr(0, eq), value);
    }
    return out;
  }

  void start_service() {
    service_ =
        std::make_unique<zarn::cloud::testing::ServiceProcess>(std::vector<std::string>{"--listen", "127.0.0.1:47800"});
  }

  // True once the program answers on its automation socket.
  bool start_program(const std::vector<std::string>& arguments = {}) {
    program_err_ = root_ / "program-err";
    std::vector<std::string> argv{ZARN_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = spawn(argv, root_ / "program-out", program_err_);
    return program_ > 0 && eventually([&] { return ctl({"call", "get_view"}).code == 0; });
  }
  // The program's wait status, or -1 when none was running.
  int stop_program() {
    int status = -1;
    if (program_ > 0) {
      ::kill(program_, SIGTERM);
      ::waitpid(program_, &status, 0);
      program_ = -1;
    }
    return status;
  }
  std::string program_errors() const { return slurp(program_err_); }

  Result run(const std::vector<std::string>& argv) {
    const fs::path out = root_ / ("out" + std::to_string(++counter_));
    const fs::path err = root_ / ("err" + std::to_string(counter_));
    return finish(spawn(argv, out, err), out, err);
  }
  Result ctl(std::vector<std::string> args) {
    args.insert(args.begin(), ZARNCTL);
    return run(args);
  }
  bool xdotool(const std::string& arguments) { return x_ && x_->run("xdotool " + arguments); }

  // A discarded value when the program does not answer.
  json view() { return json::parse(ctl({"call", "get_view"}).out, nullptr, false); }
  json windows() { return json::parse(ctl({"windows"}).out, nullptr, false); }
  // Whether a window with this label exists, shown or not.
  bool window_open(const std::string& label) {
    for (const auto& w : windows()) {
      if (w.value("label", "") == label) return true;
    }
    return false;
  }
  bool main_visible() {
    for (const auto& w : windows()) {
      if (w.value("label", "") == "main") return w.value("visible", false);
    }
    return false;
  }
  std::vector<std::string> opened_links() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(opened()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path opened() const { return root_ / "opened-links"; }
  fs::path state_file() const { return root_ / "data" / "app.zarn.screenzarn" / "state.json"; }

  // The real sign-in: the program opens the sign-in page in the "browser",
  // the caller's browser fills in the form there and follows the redirect back.
  // Empty when the account block shows the user signed in, else what went wrong.
  std::string sign_in(const std::string& email, const std::string& password) {
    if (ctl({"call", "sign_in"}).code != 0) return "sign_in was refused";
    std::string authorize;
    const bool opened_page = eventually([&] {
      for (const auto& line : opened_links()) {
        if (line.find("/oauth2/authorize?") != std::string::npos) authorize = line;
      }
      return !authorize.empty();
    });
    if (!opened_page) return "no sign-in page was opened";
    auto location = zarn::cloud::testing::browser_sign_in(authorize, email, password);
    if (!location) return location.error();
    const std::string origin = "http://localhost:47821";
    if (!location->starts_with(origin + "/callback?")) return "redirected to " + *location;
    httplib::Client listener("127.0.0.1", 47821);
    auto landed = listener.Get(location->substr(origin.size()));
    if (!landed || landed->status != 200) return "the program's listener did not answer";
    if (!eventually([&] { return view()["account"]["state"] == "signedIn"; })) return "not signed in: " + view().dump();
    return {};
  }

  // The selection window is on screen and holds the keyboard: another client
  // can no longer grab it. On X11 only.
  bool selection_ready() {
    return eventually([&] {
      Display* d = x_->display();
      const int grabbed = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (grabbed == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
      XSync(d, False);
      return grabbed == AlreadyGrabbed;
    });
  }
  int selection_windows() {
    Result r = run({"xdotool", "search", "--onlyvisible", "--classname", "screen-zarn-select"});
    int count = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) count += line.empty() ? 0 : 1;
    return count;
  }

  // Starts a zarnctl that returns with the next pushed view.
  pid_t watch_next_view(const fs::path& out) {
    const fs::path err = out.string() + ".err";
    const pid_t pid = spawn({ZARNCTL, "wait-event", "state-changed", "60"}, out, err);
    if (pid > 0 && !eventually([&] { return slurp(err).find("subscribed") != std::string::npos; })) return -1;
    return pid;
  }
  static bool finished(pid_t watcher) {
    int status = 0;
    ::waitpid(watcher, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string clipboard(const std::string& type = {}) {
    std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
    if (session_ == Session::Wayland) argv = {"wl-paste", "--no-newline"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    return run(argv).out;
  }
  const fs::path& root() const { return root_; }

 private:
  // Folders, URL handler, bus and keyring; the X server, when there is one,
  // shows the pattern.
  void set_up(int width, int height) {
    char pattern_text[] = "/tmp/zarn-flows-XXXXXX";
    root_ = mkdtemp(pattern_text);
    for (const char* sub : {"home", "data", "config", "cache", "run"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Each test is a process of its own, so its environment is the desktop's.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("ZARN_TEST_OPENED", opened().c_str(), 1);
    unsetenv("ZARN_TEST_URL_HOOK");
    handler_ok_ = run({ZARN_SOURCE_DIR "/scripts/install-test-url-handler", (root_ / "data").string(),
                       (root_ / "config").string(), opened().string()})
                      .code == 0;
    if (x_ && x_->ok()) zarn::test::paint_root(x_->display(), width, height, pattern);
    start_keyring();
  }

  Session session_ = Session::X11;
  SessionBus bus_ = SessionBus::Own;
  std::optional<zarn::test::PrivateX> x_;
  fs::path root_;
  std::unique_ptr<zarn::cloud::testing::ServiceProcess> service_;
  bool handler_ok_ = false;
  pid_t program_ = -1;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  fs::path program_err_;
  int counter_ = 0;
};

}  // namespace zarn::flows_test
