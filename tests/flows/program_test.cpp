// The real program on an X server of the test's own, with the reference service
// on the address the program was built for; driven by the keyboard and mouse
// through XTest (xdotool) and by zarnctl, read back through xclip.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/capture_flow.h"
#include "core/store.h"
#include "image/png.h"
#include "service_process.h"
#include "sign_in_helper.h"

// Last: Xlib defines names the headers above use.
#include "private_x.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zarn::test::Pattern;

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
const Pattern pattern = [](int x, int y) { return zarn::test::scrambled(x, y, 0x5eed); };

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Waits for something the program does in its own time; the limit only keeps a
// broken program from hanging the test.
template <typename Check>
bool eventually(Check check) {
  for (int i = 0; i < 600; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
            const fs::path& in = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// A desktop of the test's own: its X server, folders, URL handler, an empty
// keyring entry for the program, the reference service and the program.
class Desktop {
 public:
  Desktop() : x_(screen_width, screen_height) {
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
    Result handler = run({ZARN_SOURCE_DIR "/scripts/install-test-url-handler", (root_ / "data").string(),
                          (root_ / "config").string(), opened().string()});
    EXPECT_EQ(handler.code, 0) << handler.err;
    if (x_.ok()) zarn::test::paint_root(x_.display(), screen_width, screen_height, pattern);
    start_keyring();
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

  bool ok() const { return x_.ok() && bus_pid_ > 0 && keyring_pid_ > 0; }

  // A session bus and an unlocked keyring of the desktop's own, so a session
  // stored here is never seen by programs of other tests.
  void start_keyring() {
    for (const auto& [name, value] : variables(run({"dbus-launch", "--sh-syntax"}).out)) {
      if (name == "DBUS_SESSION_BUS_ADDRESS") setenv(name.c_str(), value.c_str(), 1);
      if (name == "DBUS_SESSION_BUS_PID") bus_pid_ = std::stoi(value);
    }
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
    service_ = std::make_unique<zarn::cloud::testing::ServiceProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:47800"});
  }

  void start_program() {
    program_err_ = root_ / "program-err";
    program_ = spawn({ZARN_PROGRAM}, root_ / "program-out", program_err_);
    ASSERT_GT(program_, 0);
    ASSERT_TRUE(eventually([&] { return ctl({"call", "get_view"}).code == 0; })) << program_errors();
  }
  void stop_program() {
    if (program_ > 0) {
      ::kill(program_, SIGTERM);
      ::waitpid(program_, nullptr, 0);
      program_ = -1;
    }
  }
  std::string program_errors() const { return slurp(program_err_); }

  Result run(const std::vector<std::string>& argv) {
    const fs::path out = root_ / ("out" + std::to_string(++counter_));
    const fs::path err = root_ / ("err" + std::to_string(counter_));
    Result result;
    const pid_t pid = spawn(argv, out, err);
    if (pid < 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
  }
  Result ctl(std::vector<std::string> args) {
    args.insert(args.begin(), ZARNCTL);
    return run(args);
  }
  bool xdotool(const std::string& arguments) { return x_.run("xdotool " + arguments); }

  json view() {
    Result r = ctl({"call", "get_view"});
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }
  json windows() { return json::parse(ctl({"windows"}).out, nullptr, false); }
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
  // the test fills in the form there and follows the redirect back.
  void sign_in(const std::string& email, const std::string& password) {
    ASSERT_EQ(ctl({"call", "sign_in"}).code, 0);
    std::string authorize;
    ASSERT_TRUE(eventually([&] {
      for (const auto& line : opened_links()) {
        if (line.find("/oauth2/authorize?") != std::string::npos) authorize = line;
      }
      return !authorize.empty();
    })) << program_errors();
    auto location = zarn::cloud::testing::browser_sign_in(authorize, email, password);
    ASSERT_TRUE(location.has_value()) << location.error();
    const std::string origin = "http://localhost:47821";
    ASSERT_TRUE(location->starts_with(origin + "/callback?")) << *location;
    httplib::Client listener("127.0.0.1", 47821);
    auto landed = listener.Get(location->substr(origin.size()));
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->status, 200);
    ASSERT_TRUE(eventually([&] { return view()["account"]["state"] == "signedIn"; })) << program_errors();
  }

  // The selection window is on screen and holds the keyboard: another client
  // can no longer grab it.
  bool selection_ready() {
    return eventually([&] {
      Display* d = x_.display();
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
    EXPECT_TRUE(eventually([&] { return slurp(err).find("subscribed") != std::string::npos; }));
    return pid;
  }
  static bool finished(pid_t watcher) {
    int status = 0;
    ::waitpid(watcher, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string clipboard(const std::string& type = {}) {
    std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    return run(argv).out;
  }
  const fs::path& root() const { return root_; }

 private:
  zarn::test::PrivateX x_;
  fs::path root_;
  std::unique_ptr<zarn::cloud::testing::ServiceProcess> service_;
  pid_t program_ = -1;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  fs::path program_err_;
  int counter_ = 0;
};

// The pixels of the PNG against the painted screen at (x0, y0).
void expect_shows_pattern(const std::string& png, int x0, int y0, int width, int height) {
  auto decoded = zarn::image::decode_png_rgba(
      std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->width, static_cast<std::uint32_t>(width));
  ASSERT_EQ(decoded->height, static_cast<std::uint32_t>(height));
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t want = pattern(x0 + x, y0 + y);
      const std::uint8_t* p = &decoded->pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint32_t got = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      if (got != want || p[3] != 255) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels unlike the screen";
}

std::string get(const std::string& url, int* status) {
  const std::size_t path_at = url.find('/', url.find("://") + 3);
  httplib::Client client(url.substr(0, path_at));
  auto answer = client.Get(url.substr(path_at));
  *status = answer ? answer->status : -1;
  return answer ? answer->body : std::string();
}

TEST(Program, SignedInTheAreaShortcutAndADragPutTheShareLinkOnTheClipboard) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  desk.start_program();
  desk.sign_in("road@zarn.test", "one screenshot");
  ASSERT_EQ(desk.view()["areaShortcutOk"], true) << desk.program_errors();
  // Out of the way, so the screen is the painted root window alone.
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  struct Case {
    bool open_after;
    int x1, y1, x2, y2;
  };
  for (const Case c : {Case{true, 100, 200, 500, 451}, Case{false, 1700, 900, 1919, 1079}}) {
    SCOPED_TRACE(c.open_after ? "open-after on" : "open-after off");
    ASSERT_EQ(desk.ctl({"call", "set_open_after", json{{"open", c.open_after}}.dump()}).code, 0);
    const std::size_t opened_before = desk.opened_links().size();
    const json before = desk.view();

    ASSERT_TRUE(desk.xdotool("key alt+shift+s"));
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    const fs::path pushed = desk.root() / "pushed";
    ASSERT_TRUE(desk.xdotool("mousemove " + std::to_string(c.x1) + " " + std::to_string(c.y1) + " mousedown 1 mousemove " +
                             std::to_string(c.x2) + " " + std::to_string(c.y2) + " mouseup 1"));

    json shown;
    ASSERT_TRUE(eventually([&] {
      shown = desk.view();
      return shown["history"].size() == before["history"].size() + 1 && shown["uploading"] == false &&
             !shown["notice"].is_null();
    })) << shown.dump() << desk.program_errors();
    const json entry = shown["history"][0];
    EXPECT_EQ(shown["notice"], (json{{"kind", "info"}, {"text", zarn::link_copied}}));
    EXPECT_EQ(desk.clipboard(), entry["url"].get<std::string>());
    EXPECT_EQ(entry["width"], c.x2 - c.x1);
    EXPECT_EQ(entry["height"], c.y2 - c.y1);
    EXPECT_EQ(entry["video"], false);

    const zarn::Store saved = zarn::load_store(desk.state_file());
    ASSERT_FALSE(saved.history.empty());
    EXPECT_EQ(saved.history.front().url, entry["url"]);
    EXPECT_EQ(saved.history.front().image_url, entry["imageUrl"]);
    EXPECT_EQ(saved.history.front().taken_at, entry["takenAt"]);

    int status = 0;
    const std::string png = get(entry["imageUrl"], &status);
    EXPECT_EQ(status, 200);
    expect_shows_pattern(png, c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);

    // The browser starts in the background. With open-after off, opening the
    // link by hand shows what the capture itself added: nothing.
    if (!c.open_after) {
      ASSERT_EQ(desk.ctl({"call", "open_link", json{{"id", entry["id"]}}.dump()}).code, 0);
    }
    ASSERT_TRUE(eventually([&] { return desk.opened_links().size() > opened_before; }));
    const auto links = desk.opened_links();
    EXPECT_EQ(links.size(), opened_before + 1);
    EXPECT_EQ(links.back(), entry["url"]);
    // A capture from a shortcut leaves the main window where it was.
    EXPECT_FALSE(desk.main_visible());
  }
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(Program, SignedOutTheWholeScreenFromTheTrayGoesToTheClipboardAsAPicture) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  desk.start_program();
  ASSERT_EQ(desk.view()["account"]["state"], "signedOut");
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  ASSERT_EQ(desk.ctl({"menu", "full"}).code, 0);
  json shown;
  ASSERT_TRUE(eventually([&] {
    shown = desk.view();
    return !shown["notice"].is_null();
  })) << desk.program_errors();
  EXPECT_EQ(shown["notice"],
            (json{{"kind", "info"}, {"text", std::string(zarn::sign_in_for_link) + zarn::picture_on_clipboard}}));
  EXPECT_TRUE(shown["history"].empty());
  EXPECT_TRUE(desk.main_visible());
  expect_shows_pattern(desk.clipboard("image/png"), 0, 0, screen_width, screen_height);
}

TEST(Program, OneSelectionAtATimeAndEscapeShowsTheMainWindowOnlyAfterAWindowCapture) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_program();
  ASSERT_EQ(desk.view()["areaShortcutOk"], true) << desk.program_errors();
  const fs::path pushed = desk.root() / "pushed";

  // Two quick presses: one selection. Requests while it is open start nothing:
  // a capture from the window would have hidden the main window at once.
  ASSERT_TRUE(desk.main_visible());
  ASSERT_TRUE(desk.xdotool("key alt+shift+s key alt+shift+s"));
  ASSERT_TRUE(desk.selection_ready());
  EXPECT_EQ(desk.selection_windows(), 1);
  EXPECT_EQ(trim(desk.ctl({"call", "capture_area"}).out), "null");
  EXPECT_EQ(desk.ctl({"menu", "area"}).code, 0);
  pid_t watcher = desk.watch_next_view(pushed);
  ASSERT_TRUE(desk.xdotool("key Escape"));
  ASSERT_TRUE(Desktop::finished(watcher));
  EXPECT_EQ(desk.selection_windows(), 0);
  EXPECT_TRUE(desk.main_visible());
  EXPECT_TRUE(json::parse(slurp(pushed))["notice"].is_null());

  struct Case {
    std::string name;
    std::vector<std::string> start;  // zarnctl arguments, or none for the shortcut
    bool shown_after;
  };
  const std::vector<Case> cases{{"shortcut", {}, false}, {"main window", {"call", "capture_area"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
    if (c.start.empty()) {
      ASSERT_TRUE(desk.xdotool("key alt+shift+s"));
    } else {
      ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
      ASSERT_EQ(desk.ctl(c.start).code, 0);
    }
    ASSERT_TRUE(desk.selection_ready());
    EXPECT_FALSE(desk.main_visible());
    watcher = desk.watch_next_view(pushed);
    ASSERT_TRUE(desk.xdotool("key Escape"));
    ASSERT_TRUE(Desktop::finished(watcher));
    EXPECT_EQ(desk.main_visible(), c.shown_after);
    EXPECT_TRUE(json::parse(slurp(pushed))["notice"].is_null());
  }
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
