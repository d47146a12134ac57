#pragma once
#include <functional>
#include <string>
#include <vector>

// Each test executable runs on an Xvfb of its own (started by x_desktop.cpp's
// main), so its key grabs never meet those of tests that run beside it.
typedef struct _XDisplay Display;

namespace zarn::test {

// A further client of the display, standing in for another program.
class XClient {
 public:
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* display() const { return display_; }
  unsigned num_lock_mask() const;

  // Grabs the key on the root window as another program would; false on BadAccess.
  bool grab(const std::string& keysym_name, unsigned modifiers);
  // Presses the keys in order and releases them in reverse through XTest, and
  // waits until the server has taken all of it.
  void press(const std::vector<std::string>& keysym_names);
  // Presses the keys in order and leaves them down; let_go releases them in reverse.
  void hold(const std::vector<std::string>& keysym_names);
  void let_go(const std::vector<std::string>& keysym_names);
  // Takes the whole keyboard as a window that opens during a press would;
  // false when another client holds it.
  bool grab_keyboard();
  void ungrab_keyboard();
  // Swaps what two keys type, as a change of keyboard layout does; every
  // client of the display is told of the new mapping.
  void swap_keys(const std::string& a, const std::string& b);
  // Presses and releases a lock key once.
  void tap(const std::string& keysym_name);

  // A focused window that records the key codes of the presses it receives.
  void open_focused_window();
  // Waits for a press of the key on that window.
  bool window_receives(const std::string& keysym_name);

 private:
  Display* display_;
  unsigned long window_ = 0;  // an X Window id
};

// Runs the default GLib main context until the condition holds. The deadline is
// only a guard against a hang; nothing is measured.
bool pump_until(const std::function<bool()>& condition);

}  // namespace zarn::test
