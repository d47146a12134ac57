#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zarn::platform {

// Whether a new window shows at once or waits for show().
enum class WindowStart { Shown, Hidden };

struct WindowOptions {
  std::string label;
  std::string page;  // a page of the program, such as "editor.html"
  std::string title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;  // logical pixels
  bool centered = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  WindowStart start = WindowStart::Shown;
  std::optional<std::pair<int, int>> position;  // logical pixels; none lets the window manager place it
  // A window hidden this long lets its page go (and the web process with it);
  // the next show puts a picture of the page up at once and the page back
  // under it. None keeps the page for as long as the window lives.
  std::optional<std::chrono::milliseconds> release_page_after_hidden;
};

struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale = 1.0;
};

// Window operations of the shell. Every call may come from any thread; the shell
// carries it out on the event-loop thread and returns its result.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::expected<void, std::string> create(const WindowOptions& window) = 0;
  virtual bool exists(const std::string& label) = 0;
  // Shown and not minimized: the user can see it, unless other windows cover it.
  virtual bool visible(const std::string& label) = 0;
  // Visible, and focused or above the other windows: what it shows is seen.
  // A shell that cannot tell what covers a window takes it as seen.
  virtual bool in_sight(const std::string& label) { return visible(label); }
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void close(const std::string& label) = 0;
  // The monitor that contains the given physical point, if any.
  virtual std::optional<MonitorArea> monitor_at(int x, int y) = 0;
  // The monitor the pointer is on, where the desktop tells where the pointer is.
  virtual std::optional<MonitorArea> monitor_under_pointer() { return std::nullopt; }
  // Ends the event loop; run() then returns the code.
  virtual void quit(int exit_code) = 0;
  // Runs work on the event-loop thread and waits for it.
  virtual void run_on_main(const std::function<void()>& work) = 0;
};

}  // namespace zarn::platform
