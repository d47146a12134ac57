/*
 * Starts a private Xvfb for the test executable and implements the client that injects keys, grabs
 * them and changes the keyboard mapping. main registers the server as a global gtest environment,
 * which sets DISPLAY before the first test, and a client then connects to that default display.
 * Requests that have no reply are followed by XSync where the test depends on their effect, and a
 * refused key grab is caught by a temporary Xlib error handler. pump_until runs the GLib main
 * context until a condition holds or a timer gives up.
 */
#include "x_desktop.h"

// gtest before Xlib, whose macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace zarn::test {
namespace {

// Longest wait in pump_until and window_receives. A condition that is met ends the wait early, so
// only a failing test takes this long.
constexpr auto hang_guard = std::chrono::seconds(20);

// Xlib calls its error handler without user data and has one handler per process, hence the static
// flag. The default handler would end the process on a refused grab.
struct GrabTrap {
  static inline bool failed = false;
  static int on_error(Display*, XErrorEvent*) {
    failed = true;
    return 0;
  }
};

// A code of 0 must not get through, since XGrabKey takes it as AnyKey and would grab the whole
// keyboard.
KeyCode keycode_of(Display* display, const std::string& keysym_name) {
  KeySym keysym = XStringToKeysym(keysym_name.c_str());
  if (keysym == NoSymbol) throw std::runtime_error("unknown keysym " + keysym_name);
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) throw std::runtime_error("no key for " + keysym_name);
  return code;
}

class PrivateXvfb : public ::testing::Environment {
 public:
  void SetUp() override {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(ready[0]);
      std::string fd = std::to_string(ready[1]);
      // With -displayfd the server picks a free display number itself and writes it to the pipe.
      // -noreset keeps it from resetting when its last client disconnects, as happens between
      // tests.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    // The parent's copy of the write end has to go, or the read below would never see end of file
    // if the child died without writing.
    close(ready[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    // Read byte by byte up to the newline: "99" and a newline give DISPLAY ":99". End of file
    // before any digit leaves the number empty, which fails the check below.
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    // kill with -1 would signal every process it may reach, so a server that was never forked is
    // skipped. waitpid then reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

XClient::XClient() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("cannot open the test display");
}

XClient::~XClient() { XCloseDisplay(display_); }

// The map has eight rows of max_keypermod key codes, and the row number is the modifier's bit: Num
// Lock in row 4 gives 1 << 4, which is Mod2Mask. Unused slots hold 0, so a keyboard without Num
// Lock must not be compared; its mask stays 0.
unsigned XClient::num_lock_mask() const {
  XModifierKeymap* map = XGetModifierMapping(display_);
  KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
  unsigned mask = 0;
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (num_lock != 0 && map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

bool XClient::grab(const std::string& keysym_name, unsigned modifiers) {
  // Lets errors of earlier requests reach the previous handler, so they are not taken for a
  // refused grab.
  XSync(display_, False);
  GrabTrap::failed = false;
  XErrorHandler previous = XSetErrorHandler(&GrabTrap::on_error);
  XGrabKey(display_, keycode_of(display_, keysym_name), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
           GrabModeAsync);
  // XGrabKey has no reply. The round trip makes sure that its error, if there is one, arrives
  // while the trap is still installed.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return !GrabTrap::failed;
}

void XClient::press(const std::vector<std::string>& keysym_names) {
  // The last argument is a delay in milliseconds, and CurrentTime is 0, so the events follow each
  // other at once.
  for (const auto& name : keysym_names) XTestFakeKeyEvent(display_, keycode_of(display_, name), True, CurrentTime);
  for (auto it = keysym_names.rbegin(); it != keysym_names.rend(); ++it) {
    XTestFakeKeyEvent(display_, keycode_of(display_, *it), False, CurrentTime);
  }
  XSync(display_, False);
}

void XClient::hold(const std::vector<std::string>& keysym_names) {
  for (const auto& name : keysym_names) XTestFakeKeyEvent(display_, keycode_of(display_, name), True, CurrentTime);
  XSync(display_, False);
}

void XClient::let_go(const std::vector<std::string>& keysym_names) {
  for (auto it = keysym_names.rbegin(); it != keysym_names.rend(); ++it) {
    XTestFakeKeyEvent(display_, keycode_of(display_, *it), False, CurrentTime);
  }
  XSync(display_, False);
}

bool XClient::grab_keyboard() {
  // Unlike XGrabKey this request returns a status, so it needs neither an error trap nor an XSync.
  return XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
         GrabSuccess;
}

void XClient::ungrab_keyboard() {
  XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
}

void XClient::tap(const std::string& keysym_name) { press({keysym_name}); }

void XClient::swap_keys(const std::string& a, const std::string& b) {
  const KeyCode first = keycode_of(display_, a), second = keycode_of(display_, b);
  int per_code = 0, per_code_second = 0;
  // Both rows are read before either is written, as the first write would otherwise destroy what
  // the second needs. Xlib hands the lists to the caller, who frees them.
  KeySym* first_syms = XGetKeyboardMapping(display_, first, 1, &per_code);
  KeySym* second_syms = XGetKeyboardMapping(display_, second, 1, &per_code_second);
  if (per_code == per_code_second) {
    XChangeKeyboardMapping(display_, first, per_code, second_syms, 1);
    XChangeKeyboardMapping(display_, second, per_code, first_syms, 1);
  }
  XFree(first_syms);
  XFree(second_syms);
  XSync(display_, False);
}

void XClient::open_focused_window() {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
  XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  XEvent event;
  // Focus may be set only on a viewable window; otherwise the server answers with BadMatch. The
  // input mask is selected before mapping so that MapNotify cannot be missed.
  do XWindowEvent(display_, window_, StructureNotifyMask, &event);
  while (event.type != MapNotify);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

bool XClient::window_receives(const std::string& keysym_name) {
  KeyCode wanted = keycode_of(display_, keysym_name);
  auto deadline = std::chrono::steady_clock::now() + hang_guard;
  while (std::chrono::steady_clock::now() < deadline) {
    // Events may already sit in Xlib's queue, where poll on the socket would not see them, so the
    // queue is emptied first. Other events are dropped on the way. The 100 ms limit on poll lets
    // the deadline be checked again.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress && event.xkey.window == window_ && event.xkey.keycode == wanted) return true;
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, 100);
  }
  return false;
}

bool pump_until(const std::function<bool()>& condition) {
  bool expired = false;
  // The iteration below blocks until some source is ready, and this timer guarantees that one will
  // be. It points at a local variable and so must not outlive the call.
  guint guard = g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(hang_guard).count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!condition() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired removed itself through G_SOURCE_REMOVE, and its id must not be removed
  // a second time.
  if (!expired) g_source_remove(guard);
  // Asked once more, so a condition met in the same iteration as the timeout still counts. The
  // condition must therefore bear being evaluated repeatedly.
  return condition();
}

}  // namespace zarn::test

// gtest takes ownership of the environment and calls its SetUp inside RUN_ALL_TESTS. If the server
// does not start, that fatal failure keeps the tests from running.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zarn::test::PrivateXvfb);
  return RUN_ALL_TESTS();
}
