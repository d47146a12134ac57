#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/event_sink.h"
#include "platform/page_commands.h"
#include "platform/shell.h"

using WebKitWebContext = struct _WebKitWebContext;
using WebKitWebView = struct _WebKitWebView;
using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;
using GtkWidget = struct _GtkWidget;
using GThreadPool = struct _GThreadPool;
using cairo_surface_t = struct _cairo_surface;

namespace zarn::linux_shell {

inline constexpr const char* page_origin = "zarn://app";
inline constexpr const char* page_base = "zarn://app/";
inline constexpr const char* command_path = "/__command/";

// Receives a command's answer on the event-loop thread.
using AnswerDone = std::function<void(platform::PageAnswer)>;

// The desktop shell: GTK windows that host the program's pages in WebKit views,
// the zarn://app/ scheme that serves the bundled pages and carries commands,
// and delivery of events to the pages.
class GtkShell final : public platform::Windows, public platform::EventSink {
 public:
  // Opens the display. Call on the thread that will run the event loop.
  static std::expected<std::unique_ptr<GtkShell>, std::string> build();
  ~GtkShell() override;

  // Where WebKit keeps the pages' storage and cache. Must be set before the first window.
  void set_data_folder(const std::filesystem::path& folder);
  // Commands are answered by this once it is set; requests before that fail.
  void set_page_commands(const platform::PageCommands* commands);
  // Called with a window's label when the user (or anyone) asks it to close.
  // Return true to keep the window; false lets it close.
  void set_close_handler(std::function<bool(const std::string&)> handler);
  // Also hands every event to this observer (the automation interface).
  void set_event_observer(std::function<void(std::string_view, const std::string&)> observer);
  // Web links the user follows in a page go here instead of replacing the page.
  void set_link_handler(std::function<void(const std::string&)> handler);
  void open_external(const std::string& url);

  // Runs `ready` once the loop is running, then the loop until quit(); returns the exit code.
  int run(const std::function<void()>& ready);

  // Runs a command request as the bridge plans it: event-loop work at once on
  // the loop, worker work on the pool; `done` is called on the event-loop thread.
  void dispatch(platform::PageRequest request, AnswerDone done);

  // Asks the window to close the way its close button does. False when there is no such window.
  bool request_close(const std::string& label);
  // Label and visibility of every window, on the event-loop thread.
  nlohmann::json describe_windows();
  // Lets a hidden window's page go now, as its time in hiding would. False
  // when the window keeps its page always, is shown, or has none.
  bool release_page_now(const std::string& label);
  // Whether each window's page is live, released, or coming back under its
  // picture, with the times of the latest show of a released page.
  nlohmann::json describe_pages();
  // Evaluates a script in a window's page; `done` gets the JSON of its value or an error.
  void evaluate(const std::string& label, const std::string& script,
                std::function<void(std::expected<nlohmann::json, std::string>)> done);

  // platform::Windows
  std::expected<void, std::string> create(const platform::WindowOptions& window_options) override;
  bool exists(const std::string& label) override;
  bool visible(const std::string& label) override;
  bool in_sight(const std::string& label) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void focus(const std::string& label) override;
  void close(const std::string& label) override;
  std::optional<platform::MonitorArea> monitor_at(int x, int y) override;
  std::optional<platform::MonitorArea> monitor_under_pointer() override;
  void quit(int exit_code) override;
  void run_on_main(const std::function<void()>& work) override;

  // platform::EventSink
  void emit(std::string_view event, std::string payload_json) override;

 private:
  enum class Page { Live, Releasing, Released, Returning };
  // Milliseconds after the show of a released page.
  struct Return {
    double picture_painted = -1, live = -1;
    bool pictured = false;  // false when WebKit gave no picture and the cover was plain
  };
  struct Window {
    platform::WindowOptions options;
    GtkWidget* window = nullptr;
    GtkWidget* frame = nullptr;     // holds the view and, while its page returns, the cover over it
    WebKitWebView* view = nullptr;  // none while the page is released
    GtkWidget* cover = nullptr;
    Page page = Page::Live;
    unsigned release_timer = 0;  // the GLib source that lets the page go
    // Bumped by every show, so that a release under way learns it came too late.
    std::uint64_t showings = 0;
    cairo_surface_t* picture = nullptr;
    std::string kept_json;  // what the page asked to get back, JSON
    std::int64_t shown_at = 0;
    Return last_return;
  };
  GtkShell() = default;
  WebKitWebView* add_view(Window& window);
  void arm_release(Window& window, std::chrono::milliseconds after);
  void cancel_release(Window& window);
  void begin_release(const std::string& label);
  void finish_release(const std::string& label, std::uint64_t showing, cairo_surface_t* picture);
  void bring_page_back(Window& window);
  void await_first_view(const std::string& label, std::uint64_t showing);
  void uncover(Window& window);
  void drop_context_when_unused();
  void serve(WebKitURISchemeRequest* request);
  void serve_command(WebKitURISchemeRequest* request, const std::string& name);
  Window* find(const std::string& label);
  std::expected<void, std::string> create_on_main(const platform::WindowOptions& window_options);
  void ensure_context();
  void forget(GtkWidget* window);

  WebKitWebContext* context_ = nullptr;
  std::filesystem::path data_folder_;
  const platform::PageCommands* commands_ = nullptr;
  std::function<bool(const std::string&)> close_handler_;
  std::function<void(std::string_view, const std::string&)> event_observer_;
  std::function<void(const std::string&)> link_handler_;
  std::map<std::string, Window> windows_;
  GThreadPool* workers_ = nullptr;
  int exit_code_ = 0;
  bool running_ = false;
};

// The content type a bundled file is served with.
std::string content_type_for(const std::string& path);

}  // namespace zarn::linux_shell
