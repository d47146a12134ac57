// End-to-end tests of the real program on the test display, driven through zarnctl.
// Every program gets its own HOME, XDG folders, runtime folder and URL handler, so
// tests running side by side share no state.json, socket or browser.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store.h"
#include "program_io.h"

// Starts the real program as a child process inside a private folder tree, then checks what it
// answers, stores and draws. Desk owns the folders and the environment and launches each process;
// Program holds one running instance and refers to its Desk, so the Desk has to be declared first.
// Requests go through Desk::ctl, which runs the zarnctl tool; the tool finds the right instance by
// the runtime folder in the environment. The program starts in the background, so tests poll with
// eventually before they rely on its page. A test that checks the exit asks for the quit menu item
// first and then calls wait().
extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using zarn::test::eventually;
using zarn::test::Result;
using zarn::test::slurp;
using zarn::test::trim;

// Used as both user and group. command() passes the same number to setpriv as text, so change the
// two together, or the later programs will not own the files handed to them.
constexpr uid_t nobody = 65534;

// A private desktop: the folders a program and its tools see.
class Desk {
 public:
  // The folders sit one level below the temporary one, so root_ is TEMP/first for Desk("first").
  // Captured output goes beside root_, where it cannot be mistaken for something the program
  // wrote.
  explicit Desk(const std::string& name) {
    // A writable array, because mkdtemp puts the generated name over the X characters in place.
    char pattern[] = "/tmp/zarn-shell-XXXXXX";
    root_ = fs::path(mkdtemp(pattern)) / name;
    for (const char* sub : {"home", "data", "config", "cache", "run"}) fs::create_directories(root_ / sub);
    // A runtime folder has to be open to its owner alone; replace drops the group and other bits
    // that the umask let through.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Filled before the handler script runs below, since run() builds the script's environment
    // from this list.
    overrides_ = {{"HOME", (root_ / "home").string()},
                  {"XDG_DATA_HOME", (root_ / "data").string()},
                  {"XDG_CONFIG_HOME", (root_ / "config").string()},
                  {"XDG_CACHE_HOME", (root_ / "cache").string()},
                  {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                  {"ZARN_TEST_OPENED", opened().string()}};
    Result handler = run({ZARN_SOURCE_DIR "/scripts/install-test-url-handler", (root_ / "data").string(),
                          (root_ / "config").string(), opened().string()});
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. A test goes on after a failed install.
    EXPECT_EQ(handler.code, 0) << handler.err;
  }
  // Removes the parent folder, which also holds the captured output. The error code overload keeps
  // a failed removal from throwing out of a destructor.
  ~Desk() {
    std::error_code ignored;
    fs::remove_all(root_.parent_path(), ignored);
  }

  // Not made by the constructor: one test checks that it stays absent, and another makes it itself
  // before the program starts.
  fs::path data_folder() const { return root_ / "data" / "app.zarn.screenzarn"; }
  fs::path state_file() const { return data_folder() / "state.json"; }
  fs::path opened() const { return root_ / "opened-links"; }
  fs::path root() const { return root_; }

  // Later programs run as another user (root passes every permission check,
  // so read-only files mean nothing to it).
  void run_as_nobody() {
    // Affects only processes started from now on. Files the test makes after this call keep the
    // test's own user.
    as_nobody_ = true;
    // The iterator does not yield the folder it starts from, so that one is handed over separately
    // after the loop. It also needs the wider mode, as mkdtemp makes it for its owner alone.
    for (auto& entry : fs::recursive_directory_iterator(root_.parent_path())) {
      ::lchown(entry.path().c_str(), nobody, nobody);
    }
    ::chown(root_.parent_path().c_str(), nobody, nobody);
    ::chmod(root_.parent_path().c_str(), 0755);
  }

  // The test's own environment with the overrides put in place of inherited values. HOME=/root,
  // for example, is dropped and HOME=TEMP/first/home is added at the end. Variables without an
  // override, such as DISPLAY, pass through, which is how the program reaches the test display.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string item(*e);
      std::string key = item.substr(0, item.find('='));
      bool replaced = false;
      // Inherited entries are left out rather than just followed by the new ones, because with a
      // key present twice the reader decides which value counts.
      for (const auto& [k, v] : overrides_) replaced = replaced || k == key;
      if (!replaced) env.push_back(item);
    }
    for (const auto& [k, v] : overrides_) env.push_back(k + "=" + v);
    return env;
  }

  // setpriv replaces itself with the wrapped program, so the pid from spawn() is still the
  // program's own and signals reach it. It keeps the environment, and "--" stops it from reading
  // the program's options as its own.
  std::vector<std::string> command(std::vector<std::string> argv) const {
    if (!as_nobody_) return argv;
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) const {
    // env holds pointers into these strings, so they must stay unchanged until the spawn call has
    // returned.
    std::vector<std::string> env_text = environment();
    std::vector<char*> env;
    for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
    // The list has no length of its own; the null pointer marks its end.
    env.push_back(nullptr);
    return zarn::test::spawn(command(argv), out, err, "/dev/null", env.data());
  }

  Result run(const std::vector<std::string>& argv) const {
    // Shared by all Desk objects in the process, so a second command never writes over the output
    // of the first: out1 and err1, then out2 and err2. Both names must use the number from a
    // single increment.
    static int counter = 0;
    fs::path out = root_.parent_path() / ("out" + std::to_string(++counter));
    fs::path err = root_.parent_path() / ("err" + std::to_string(counter));
    return zarn::test::finish(spawn(argv, out, err), out, err);
  }

  // Safe to call straight after a Program is constructed, as zarnctl itself keeps trying to
  // connect for up to 30 seconds. Code 1 means the program answered with an error, 2 that no
  // usable answer came.
  Result ctl(std::vector<std::string> args) const {
    args.insert(args.begin(), ZARNCTL);
    return run(args);
  }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> overrides_;
  bool as_nobody_ = false;
};

// The real program, started on the test display.
class Program {
 public:
  // Returns once the process is spawned, before it can answer anything. The number in the file
  // names keeps the output of a restarted program apart from that of the earlier one.
  explicit Program(const Desk& desk) : desk_(desk) {
    static int counter = 0;
    ++counter;
    err_ = desk.root().parent_path() / ("program-err" + std::to_string(counter));
    pid_ = desk.spawn({ZARN_PROGRAM}, desk.root().parent_path() / ("program-out" + std::to_string(counter)), err_);
  }
  // Ends a program that a failed assertion left running. Locals are destroyed in reverse order, so
  // this happens before the Desk removes the folders the program is using.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Blocks without a time limit, so the program must already have been told to quit. A normal exit
  // gives its own code; death by a signal gives 128 plus the number, as in a shell: SIGTERM, 15,
  // gives 143.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The pid may be reused once it has been waited for, so the destructor must not signal it
    // again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string errors() const { return slurp(err_); }
  pid_t pid() const { return pid_; }

 private:
  const Desk& desk_;
  fs::path err_;
  pid_t pid_ = -1;
};

// The first view of a fresh state. Every shortcut is registered: the tests of
// this program are the only clients that grab keys on the test display, and
// they run one at a time (their resource lock).
constexpr const char* first_view =
    R"({"areaShortcut":"Alt+Shift+S","areaShortcutOk":true,"areaShortcutChosen":false,)"
    R"("fullShortcut":"Alt+Shift+F","fullShortcutOk":true,"fullShortcutChosen":false,)"
    R"("videoAvailable":true,"videoSeconds":7,"videoShortcut":"Alt+Shift+V","videoShortcutOk":true,)"
    R"("videoShortcutChosen":false,"annotateShortcut":"Alt+Shift+A","annotateShortcutOk":true,)"
    R"("annotateShortcutChosen":false,"printScreenOk":true,"shortcutsBoundByDesktop":false,"openAfter":true,"keepCopy":true,"uploading":false,"notice":null,)"
    R"("account":{"state":"signedOut","email":"","problem":null},"history":[]})";

// The page has loaded and drawn its first view.
bool page_ready(const Desk& desk) {
  // A complete document is not enough, since the page's script draws the text afterwards. A failed
  // eval counts as not ready, so callers can simply ask again.
  Result r =
      desk.ctl({"eval", "main",
                "return document.readyState === 'complete' && document.body.innerText.includes('Recent captures');"});
  return r.code == 0 && trim(r.out) == "true";
}

TEST(Shell, FirstLaunchShowsTheMainWindowTheMenuAndTheFirstView) {
  Desk desk("first");
  Program program(desk);

  Result view = desk.ctl({"call", "get_view"});
  ASSERT_EQ(view.code, 0) << view.err << program.errors();
  // Compared as text, so the order of the keys and the spacing count too, not just the values.
  EXPECT_EQ(trim(view.out), first_view);

  // The pushed view carries the same bytes.
  fs::path wait_out = desk.root().parent_path() / "event-out", wait_err = desk.root().parent_path() / "event-err";
  // Spawned instead of run, because run() would block until the event arrives and nothing would be
  // left to cause it.
  pid_t waiter = desk.spawn({ZARNCTL, "wait-event", "state-changed", "60"}, wait_out, wait_err);
  // The event must not be caused before the subscription stands, or the waiter would miss it and
  // give up after its 60 seconds.
  ASSERT_TRUE(eventually([&] { return slurp(wait_err).find("subscribed") != std::string::npos; }));
  // There is no notice to dismiss, yet the call still pushes a view. Nothing in it has changed,
  // which is why the event can be compared with first_view.
  Result dismissed = desk.ctl({"call", "dismiss_notice"});
  EXPECT_EQ(dismissed.code, 0) << dismissed.err;
  EXPECT_EQ(trim(dismissed.out), "null");
  int status = 0;
  ::waitpid(waiter, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(wait_err);
  EXPECT_EQ(trim(slurp(wait_out)), first_view);

  Result windows = desk.ctl({"windows"});
  EXPECT_EQ(trim(windows.out), R"([{"label":"main","visible":true}])");

  Result tray = desk.ctl({"tray"});
  ASSERT_EQ(tray.code, 0) << tray.err;
  json menu = json::parse(tray.out);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& item : menu) {
    // A missing key reads as "-", so the separator, which has neither id nor text, shows up as the
    // pair of dashes in the wanted list.
    seen.emplace_back(item.value("id", std::string("-")), item.value("text", std::string("-")));
  }
  std::vector<std::pair<std::string, std::string>> wanted{
      {"area", "Capture an area"},          {"annotate", "Capture and annotate"},
      {"full", "Capture the whole screen"}, {"video", "Record a video (7 seconds)"},
      {"text", "Copy text from an area"},   {"delayed", "Whole screen in 5 seconds"},
      {"open", "Show recent captures"},     {"-", "-"},
      {"quit", "Quit Screen ZARN"}};
  EXPECT_EQ(seen, wanted);
  // Registered shortcuts show as the capture items' accelerators.
  std::vector<std::string> accelerators;
  // Here "" is an item with an empty accelerator and "-" one without the key, the separator. The
  // order follows the menu: area, annotate, full, video. The menu writes Shift before Alt, unlike
  // the view.
  for (const auto& item : menu) accelerators.push_back(item.value("accelerator", std::string("-")));
  EXPECT_EQ(accelerators, (std::vector<std::string>{"Shift+Alt+S", "Shift+Alt+A", "Shift+Alt+F", "Shift+Alt+V", "", "",
                                                    "", "-", ""}));

  // The window as the display shows it, kept for people to look at.
  ASSERT_TRUE(eventually([&] { return page_ready(desk); }));
  // Frame callbacks run before their frame is painted, so the inner one, a frame later, tells that
  // the first has been drawn.
  desk.ctl(
      {"eval", "main", "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;"});
  // xdotool walks every window and fails when one of them goes away during the
  // walk (a short-lived window of the web view's), so it is asked again.
  Result search;
  ASSERT_TRUE(eventually([&] {
    search = desk.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Screen ZARN$"});
    return search.code == 0 && !search.out.empty();
  })) << search.err;
  // The search may list several windows, one id to a line; the first is used.
  std::string xid = search.out.substr(0, search.out.find('\n'));
  fs::create_directories(ZARN_ARTIFACTS);
  Result shot = desk.run({ZARN_SHOT, xid, ZARN_ARTIFACTS "/main-window.png"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  int width = 0, height = 0, colours = 0;
  // Output such as "400 600 812" fills the three numbers. They start at zero, so unreadable output
  // fails the checks below.
  std::istringstream(shot.out) >> width >> height >> colours;
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 600);
  EXPECT_GT(colours, 20) << "the window shows no page";

  EXPECT_EQ(desk.ctl({"menu", "quit"}).code, 0);
  EXPECT_EQ(program.wait(), 0);
  // Read after wait(), when the program can add nothing more to its error output.
  EXPECT_EQ(program.errors(), "");
}

TEST(Shell, WithoutADisplayTheProgramEndsWithTheBuildingMessage) {
  Desk desk("nodisplay");
  // env takes both variables away after Desk has passed them on, so neither an X11 nor a Wayland
  // display can be found.
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZARN_PROGRAM};
  Result result = desk.run(argv);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "error while building Screen ZARN: Could not open the display.\n");
  // The program has to give up before it makes anything on disk.
  EXPECT_FALSE(fs::exists(desk.data_folder()));
}

TEST(Shell, OpenAfterIsSavedAndSurvivesARestart) {
  Desk desk("restart");
  {
    // The inner block ends the first program before the second starts. Both use the same Desk, so
    // the second finds the state.json the first one left.
    Program program(desk);
    Result set = desk.ctl({"call", "set_open_after", R"({"open":false})"});
    ASSERT_EQ(set.code, 0) << set.err << program.errors();
    EXPECT_EQ(trim(set.out), "null");
    // With exceptions off, broken text gives a discarded value, which is no object and fails the
    // assertion below instead of throwing.
    json saved = json::parse(slurp(desk.state_file()), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["open_after"], false);
    EXPECT_EQ(desk.ctl({"menu", "quit"}).code, 0);
    EXPECT_EQ(program.wait(), 0);
  }
  Program again(desk);
  Result view = desk.ctl({"call", "get_view"});
  ASSERT_EQ(view.code, 0) << view.err;
  EXPECT_EQ(json::parse(view.out)["openAfter"], false);
}

TEST(Shell, AReadOnlyStateFileFailsTheCallWithTheSystemsText) {
  Desk desk("readonly");
  fs::create_directories(desk.data_folder());
  { std::ofstream(desk.state_file()) << R"({"open_after":true,"history":[],"next_id":0})"; }
  // The file has to exist before it is handed over. The modes are tightened last, on the folder
  // too, so that the file can be neither written in place nor replaced by a new one.
  desk.run_as_nobody();
  ::chmod(desk.state_file().c_str(), 0444);
  ::chmod(desk.data_folder().c_str(), 0555);
  {
    Program program(desk);
    Result set = desk.ctl({"call", "set_open_after", R"({"open":false})"});
    EXPECT_EQ(set.code, 1) << program.errors();
    EXPECT_NE(set.err.find(std::strerror(EACCES)), std::string::npos) << set.err;
    EXPECT_EQ(desk.ctl({"menu", "quit"}).code, 0);
    EXPECT_EQ(program.wait(), 0);
  }
  // A fresh start reads the file again, showing that the refused change did not reach the disk.
  Program again(desk);
  Result view = desk.ctl({"call", "get_view"});
  ASSERT_EQ(view.code, 0) << view.err;
  EXPECT_EQ(json::parse(view.out)["openAfter"], true);
}

TEST(Shell, ClosingTheMainWindowHidesItAndTheMenuBringsBackTheSamePage) {
  Desk desk("close");
  Program program(desk);
  ASSERT_TRUE(eventually([&] { return page_ready(desk); })) << program.errors();
  // The mark lives only in this page's memory. A reloaded page would have no zarnMark, and adding
  // 1 to it would not give the 42 expected below.
  ASSERT_EQ(desk.ctl({"eval", "main", "window.zarnMark = 41; return 1;"}).code, 0);

  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  EXPECT_EQ(trim(desk.ctl({"windows"}).out), R"([{"label":"main","visible":false}])");

  ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
  EXPECT_EQ(trim(desk.ctl({"windows"}).out), R"([{"label":"main","visible":true}])");
  EXPECT_EQ(trim(desk.ctl({"eval", "main", "return window.zarnMark + 1;"}).out), "42");

  // An unknown menu id is answered with an error, and the program stays able to take the quit that
  // follows.
  Result unknown = desk.ctl({"menu", "nonsense"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(desk.ctl({"menu", "quit"}).code, 0);
  EXPECT_EQ(program.wait(), 0);
}

// The program's descendants by name (/proc's comm, cut to 15 characters).
std::vector<std::string> descendants_of(pid_t root) {
  // Taken in one pass over /proc before the walk below, so the tree is built from one list of
  // parents.
  std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Names that are not numbers, such as "meminfo", give 0 and are skipped.
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const std::string stat = slurp(entry.path() / "stat");
    // The name in parentheses may itself hold spaces and brackets, so the fields are read after
    // the last one: "812 (a (b)) S 640" gives state S and parent 640. A process that has gone
    // meanwhile reads as empty and is left out.
    const std::size_t close = stat.rfind(')');
    int parent = 0;
    char state = 0;
    // Zombies have already ended and only wait to be collected, so they do not count as running.
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        state != 'Z')
      links.emplace_back(pid, parent);
  }
  std::vector<pid_t> tree{root};
  std::vector<std::string> names;
  // The list grows while it is walked, so children of children are found too. With links 11 to 10
  // and 12 to 11, root 10 becomes 10, 11, 12. An index is used because push_back may move the
  // elements. The root's own name is not returned.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : links) {
      if (parent != tree[i]) continue;
      tree.push_back(pid);
      names.push_back(trim(slurp("/proc/" + std::to_string(pid) + "/comm")));
    }
  }
  return names;
}

// Callers pass names already cut to 15 characters, such as "WebKitWebProces"; the full name would
// never match.
bool runs_webkit(pid_t program, const std::string& prefix) {
  for (const auto& name : descendants_of(program))
    if (name.starts_with(prefix)) return true;
  return false;
}

// The main window's page: "live", "releasing", "released" or "returning", with its latest return.
json main_page(const Desk& desk) {
  Result r = desk.ctl({"pages"});
  const json pages = json::parse(trim(r.out), nullptr, false);
  if (!pages.is_array()) return nullptr;
  for (const auto& page : pages)
    if (page.value("label", "") == "main") return page;
  return nullptr;
}

std::string page_state(const Desk& desk) {
  const json page = main_page(desk);
  // value() throws on anything but an object, so a failed or empty answer becomes "", which equals
  // none of the states.
  return page.is_object() ? page.value("page", "") : "";
}

// Letting the hidden page go is what the 60 s in hiding do; zarnctl asks for it at once.
TEST(Shell, AHiddenMainWindowLetsItsPageGoAndShowsItAgainWithWhatOnlyThePageKnew) {
  Desk desk("release");
  Program program(desk);
  ASSERT_TRUE(eventually([&] { return page_ready(desk); })) << program.errors();
  // Checked while the page is live, so that finding no such process later really means it went
  // away.
  ASSERT_TRUE(runs_webkit(program.pid(), "WebKitWebProces"));
  // A watermark text the service refuses stays unsaved: the page must not go with it.
  const std::string too_long(81, 'x');
  // Setting a value from a script fires no input event, so the script sends one for the page to
  // notice the text.
  ASSERT_EQ(desk.ctl({"eval", "main",
                      "window.zarnMark = 41; document.getElementById('watermark-toggle').click();"
                      "const t = document.getElementById('watermark-text'); t.value = '" +
                          too_long + "'; t.dispatchEvent(new Event('input')); return 1;"})
                .code,
            0);
  ASSERT_TRUE(eventually([&] {
    return trim(desk.ctl({"eval", "main", "return !document.getElementById('watermark-problem').hidden;"}).out) ==
           "true";
  }));
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  // Code 0 says only that the request was taken. The outcome shows in the page's state once it is
  // no longer "releasing": here it returns to "live".
  Result shown_page = desk.ctl({"release", "main"});
  ASSERT_EQ(shown_page.code, 0) << shown_page.err;
  ASSERT_TRUE(eventually([&] { return page_state(desk) != "releasing"; }));
  EXPECT_EQ(page_state(desk), "live");
  EXPECT_TRUE(runs_webkit(program.pid(), "WebKitWebProces"));

  // Once the text is stored, nothing holds the page.
  ASSERT_EQ(desk.ctl({"eval", "main",
                      "const t = document.getElementById('watermark-text'); t.value = 'Kept text';"
                      "t.dispatchEvent(new Event('input')); return 1;"})
                .code,
            0);
  // Asks the program rather than the page, so a match proves the text has been stored.
  ASSERT_TRUE(eventually([&] {
    return trim(desk.ctl({"call", "get_watermark"}).out).find("Kept text") != std::string::npos;
  }));
  // Asked again on every round, as a page that still holds something goes back to "live" and needs
  // a new request.
  ASSERT_TRUE(eventually([&] {
    desk.ctl({"release", "main"});
    return page_state(desk) == "released";
  }));
  // The processes may end a little after the state changes, hence the polling.
  EXPECT_TRUE(eventually([&] {
    return !runs_webkit(program.pid(), "WebKitWebProces") && !runs_webkit(program.pid(), "WebKitNetworkPr");
  })) << testing::PrintToString(descendants_of(program.pid()));
  // The page is gone, yet the program still works and keeps what a new page needs.
  EXPECT_EQ(desk.ctl({"call", "set_open_after", R"({"open":false})"}).code, 0);
  // With the page already released, another request is an error.
  EXPECT_EQ(desk.ctl({"release", "main"}).code, 1);

  ASSERT_EQ(desk.ctl({"menu", "open"}).code, 0);
  EXPECT_EQ(trim(desk.ctl({"windows"}).out), R"([{"label":"main","visible":true}])");
  ASSERT_TRUE(eventually([&] { return page_state(desk) == "live"; })) << program.errors();
  const json back = main_page(desk)["lastReturn"];
  EXPECT_TRUE(back.value("pictured", false));
  // The default of -1 makes a missing time fail. The picture must be painted no later than the
  // page is live again.
  EXPECT_GE(back.value("picturePaintedMs", -1.0), 0.0);
  EXPECT_GE(back.value("liveMs", -1.0), back.value("picturePaintedMs", -1.0));
  EXPECT_TRUE(runs_webkit(program.pid(), "WebKitWebProces"));
  // A new page, with the panel still open, the stored text and the latest
  // view; the panel asks for the stored text once it is open, so that may
  // come a moment after the first view.
  std::string restored;
  EXPECT_TRUE(eventually([&] {
    restored = trim(desk.ctl({"eval", "main",
                              "return [typeof window.zarnMark, !document.getElementById('watermark-panel').hidden,"
                              "document.getElementById('watermark-text').value,"
                              "document.getElementById('open-after').checked];"})
                        .out);
    // In order: the mark is gone, so the page is new; the panel is open; the text is the stored
    // one; and open-after is false, as set while there was no page.
    return restored == R"(["undefined",true,"Kept text",false])";
  })) << restored;
  EXPECT_EQ(desk.ctl({"menu", "quit"}).code, 0);
  EXPECT_EQ(program.wait(), 0);
}

// Calls through the page's own bridge.js, the way the page does.
std::string page_call(const Desk& desk, const std::string& expression) {
  // The expression is pasted into the script as source. A rejected call is caught and returned as
  // {"error":...}, so a code other than 0 means the script itself could not be run.
  Result r = desk.ctl({"eval", "main",
                       "const bridge = await import('./bridge.js');"
                       "try { return {value: await " +
                           expression + "}; } catch (reason) { return {error: reason}; }"});
  EXPECT_EQ(r.code, 0) << r.err;
  return trim(r.out);
}

TEST(Shell, PagesReachCommandsThroughTheBridgeAndCannotLeaveTheProgram) {
  Desk desk("bridge");
  Program program(desk);
  ASSERT_TRUE(eventually([&] { return page_ready(desk); })) << program.errors();

  struct Case {
    std::string call;
    std::string answer;
  };
  // The history is empty, so id 5 is looked up and not found, which shows that the argument
  // reached the command.
  std::vector<Case> cases{
      {"bridge.invoke('dismiss_notice', {})", R"({"value":null})"},
      {"bridge.invoke('copy_link', {id: 5})", R"({"error":"That capture is no longer in the list."})"},
      {"bridge.invoke('no_such_command', {})", R"({"error":"command \"no_such_command\" not found"})"},
      {"bridge.invoke('get_view', {}).then(v => v.videoSeconds)", R"({"value":7})"},
      // Raw bodies travel as bytes: a command without arguments takes them, one with arguments refuses them.
      {"bridge.invoke('dismiss_notice', new Uint8Array([1, 2, 3]))", R"({"value":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_call(desk, c.call), c.answer) << c.call;

  // The refusal must come from reading the arguments. The "no longer in the list" text would mean
  // the bytes had been taken for an id and looked up.
  std::string raw_id = page_call(desk, "bridge.invoke('copy_link', new Uint8Array([5]).buffer)");
  EXPECT_TRUE(raw_id.starts_with(R"({"error":")")) << raw_id;
  EXPECT_EQ(raw_id.find("no longer in the list"), std::string::npos) << raw_id;

  // Ids are unsigned, so -1 has to be turned down before any lookup.
  std::string bad_id = page_call(desk, "bridge.invoke('copy_link', {id: -1})");
  EXPECT_TRUE(bad_id.starts_with(R"({"error":")")) << bad_id;
  EXPECT_EQ(bad_id.find("no longer in the list"), std::string::npos) << bad_id;

  // A page cannot be replaced by another site; a web address the user follows
  // (scripts run by the automation count as the user's) goes to the browser.
  desk.ctl({"eval", "main", "location.href = 'https://example.invalid/'; return 1;"});
  // The whole file is compared, so a link opened twice would fail as well.
  EXPECT_TRUE(eventually([&] { return slurp(desk.opened()) == "https://example.invalid/\n"; })) << slurp(desk.opened());
  EXPECT_EQ(trim(desk.ctl({"eval", "main", "return location.href;"}).out), R"("zarn://app/index.html")");
}

TEST(Shell, LinksOpenInTheTestBrowserAndCopiedLinksReachTheClipboard) {
  Desk desk("links");
  // Written before the program starts, so that it finds both captures in its own state file.
  zarn::Store store = zarn::load_store(desk.state_file());
  std::uint64_t web = zarn::add_entry(store, "r1", "https://zarn.example/c/abc", "https://zarn.example/i/abc.png", 10,
                                      10, 1700000000000, zarn::CaptureMedia::Picture);
  std::uint64_t local = zarn::add_entry(store, "r2", "file:///etc/passwd", "https://zarn.example/i/x.png", 10, 10,
                                        1700000000001, zarn::CaptureMedia::Picture);
  ASSERT_TRUE(zarn::save_store(store).has_value());
  Program program(desk);

  Result opened = desk.ctl({"call", "open_link", json{{"id", web}}.dump()});
  EXPECT_EQ(opened.code, 0) << opened.err << program.errors();
  EXPECT_TRUE(eventually([&] { return slurp(desk.opened()) == "https://zarn.example/c/abc\n"; }))
      << slurp(desk.opened());

  // The link comes from the program's own list, yet its scheme is still checked when it is opened.
  Result refused = desk.ctl({"call", "open_link", json{{"id", local}}.dump()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(trim(refused.err), "Only web addresses can be opened.");

  Result copied = desk.ctl({"call", "copy_link", json{{"id", web}}.dump()});
  EXPECT_EQ(copied.code, 0) << copied.err;
  // An X clipboard is served by the client that owns it, so the program has to answer xclip while
  // it runs.
  Result clipboard = desk.run({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(clipboard.out, "https://zarn.example/c/abc");
  // Still a single line: neither the refused link nor the copy opened anything.
  EXPECT_EQ(slurp(desk.opened()), "https://zarn.example/c/abc\n");
}

}  // namespace
