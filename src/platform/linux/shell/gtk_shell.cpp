/*
 * Runs the program's GTK windows, whose pages are WebKit views, and answers what those pages
 * request through the program's own URL scheme. Files come from the built-in resources; a command
 * becomes a plan that is refused at once, run on the event loop or handed to a worker thread,
 * whose answer returns to the main thread. Events travel the other way, from emit into the pages.
 * Windows sit in an unlocked map by label that belongs to the main thread, so calls from elsewhere
 * pass their work there. Build comes first, then run, which destroys the remaining windows when
 * the loop ends.
 */
#include "shell/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "shell/main_thread.h"
#include "shell/pinned_surface.h"
#include "shell/rendering.h"
#include "ui_resources.h"

namespace zarn::linux_shell {
namespace {

constexpr const char* label_key = "zarn-window-label";
// Set on a window whose end the program already knows of: one it destroys
// itself, or whose close it let through. Any other destruction came from
// outside (a window manager, xdotool windowclose, the X server).
constexpr const char* end_known_key = "zarn-end-known";

void mark_end_known(GtkWidget* window) { g_object_set_data(G_OBJECT(window), end_known_key, GINT_TO_POINTER(1)); }

void destroy_ours(GtkWidget* window) {
  // The mark must come first: gtk_widget_destroy runs the destroy handler before it returns, and
  // without the mark that handler would call the close handler as if the window had been destroyed
  // from outside.
  mark_end_known(window);
  gtk_widget_destroy(window);
}

// While GTK takes down a window destroyed from outside, the web view still
// asks the X server about it (its monitor, through its geometry) as the
// window's unmapping reaches it, and GDK ends the program at the first such
// error. From the moment one of the program's windows turns out to be gone
// until the destruction and what it set off are done, errors are trapped.
constexpr guint vanished_window_grace_ms = 1000;
// Set when the error trap is pushed for a window, so that its unmap and destroy events together
// push it a single time.
constexpr const char* vanished_key = "zarn-vanished";

// Asks the X server, because GDK's own record may still hold a window that is already gone. For
// such a window the query raises an X error, which this trap catches; both the error code and the
// returned status have to be good.
bool window_exists(GdkDisplay* display, Window xid) {
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  const Status found = XGetWindowAttributes(gdk_x11_display_get_xdisplay(display), xid, &attributes);
  return gdk_x11_display_error_trap_pop(display) == 0 && found != 0;
}

// Sees native X events before GDK handles them and passes them all on; its work is to push an
// error trap in time. It leaves alone other event types, widgets that are not windows, windows
// whose end is known and windows already trapped.
GdkFilterReturn trap_errors_of_vanished_windows(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != UnmapNotify && event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  const Window xid = event->type == UnmapNotify ? event->xunmap.window : event->xdestroywindow.window;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return GDK_FILTER_CONTINUE;
  GdkWindow* window = gdk_x11_window_lookup_for_display(display, xid);
  gpointer widget = nullptr;
  if (window != nullptr) gdk_window_get_user_data(window, &widget);
  if (widget == nullptr || !GTK_IS_WINDOW(widget) || g_object_get_data(G_OBJECT(widget), end_known_key) != nullptr ||
      g_object_get_data(G_OBJECT(widget), vanished_key) != nullptr)
    return GDK_FILTER_CONTINUE;
  // An unmapping is usually a hide; only a window that is gone needs the trap.
  if (event->type == UnmapNotify && window_exists(display, xid)) return GDK_FILTER_CONTINUE;
  // The push below is paired with one pop a second later, without which X errors would stay hidden
  // for the rest of the run. The pop waits on a timer because the destruction goes on after this
  // filter returns.
  g_object_set_data(G_OBJECT(widget), vanished_key, GINT_TO_POINTER(1));
  gdk_x11_display_error_trap_push(display);
  g_timeout_add(
      vanished_window_grace_ms,
      +[](gpointer data) -> gboolean {
        gdk_x11_display_error_trap_pop_ignored(static_cast<GdkDisplay*>(data));
        return G_SOURCE_REMOVE;
      },
      display);
  return GDK_FILTER_CONTINUE;
}

// Has no slash at the end, since the paths appended to it begin with one: /index.html becomes
// /app/zarn/ui/index.html.
constexpr const char* resource_root = "/app/zarn/ui";

#ifdef ZARN_AUTOMATION
constexpr bool automation_build = true;
#else
constexpr bool automation_build = false;
#endif

// A null text matches nothing, so an address that WebKit reports as null can be passed straight
// in.
bool starts_with(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The label is stored on the widget, so the destroy handler can still read it after the window has
// left the map.
std::string label_of(GtkWidget* window) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), label_key));
  return label != nullptr ? label : "";
}

const char* reason_for(guint status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Takes the body. The content type goes into the header map too: WebKit ignores
// the response's content type for custom schemes when the headers lack it.
void respond(WebKitURISchemeRequest* request, guint status, const std::string& type, GBytes* body) {
  // The stream and the response take references of their own, so those held here are released at
  // the end. The headers are not released, because the response takes them over.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason_for(status));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text) {
  respond(request, status, "text/plain; charset=utf-8", g_bytes_new(text.data(), text.size()));
}

// Gives an empty body when the request has none. Reads fill whole chunks, so a short one is the
// last: 40000 bytes arrive as 16384, 16384 and 7232. A body of exactly 32768 bytes ends with a
// third read that gets nothing.
std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  std::uint8_t chunk[16384];
  for (;;) {
    gsize got = 0;
    if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &got, nullptr, nullptr) || got == 0) break;
    body.insert(body.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  g_object_unref(stream);
  return body;
}

void answer(WebKitURISchemeRequest* request, const platform::PageAnswer& page_answer) {
  respond(request, static_cast<guint>(page_answer.status), page_answer.content_type,
          g_bytes_new(page_answer.body.data(), page_answer.body.size()));
}

// One command on its way through the thread pool: dispatch creates it, run is called on a worker
// and done on the main thread, after which the job is deleted.
struct WorkerJob {
  std::function<platform::PageAnswer()> run;
  AnswerDone done;
};

void run_worker_job(gpointer data, gpointer) {
  auto* job = static_cast<WorkerJob*>(data);
  // The shared pointer keeps the lambda copyable without copying the answer's body. Done is posted
  // to the main thread because it may finish a WebKit request, which must happen there.
  auto result = std::make_shared<platform::PageAnswer>(job->run());
  post_to_main([job, result] {
    job->done(std::move(*result));
    delete job;
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  // FALSE leaves the decision to WebKit's default handling; TRUE at the end says it has been made
  // here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window does not pass here, whatever its address: it is ignored, though a
  // web link the user clicked still reaches the link handler.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (starts_with(uri, page_base) || g_strcmp0(uri, "about:blank") == 0 || g_strcmp0(uri, "about:srcdoc") == 0)) {
    return FALSE;
  }
  // Pages never leave the program's own scheme; web links the user follows open in the browser.
  webkit_policy_decision_ignore(decision);
  auto* shell = static_cast<GtkShell*>(self);
  // Without this condition a page's script could open the browser by itself.
  if (webkit_navigation_action_is_user_gesture(action) &&
      (starts_with(uri, "http://") || starts_with(uri, "https://"))) {
    shell->open_external(uri);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Brings the page back after a crash or after the process went over its memory limit. A process
  // ended through the API was ended on purpose, and reloading would start it again.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// GTK holds a window that cannot be resized at the larger of its default size
// and the size its content asks for. A web view asks for none, and GTK then
// starts from 200 x 200: a 210 x 36 window would become 210 x 200. The view
// asks for the window's size itself.
void hold_fixed_size(GtkWidget* view, const platform::WindowOptions& window_options) {
  // A size request is also a lower bound, so a resizable window must not get one, or the user
  // could not make it smaller.
  if (window_options.resizable || window_options.width <= 0 || window_options.height <= 0) return;
  gtk_widget_set_size_request(view, window_options.width, window_options.height);
}

}  // namespace

std::string content_type_for(const std::string& path) {
  auto ends = [&](const char* suffix) {
    std::size_t n = std::strlen(suffix);
    // The length is checked first because the subtraction is unsigned: for /a and .woff2, 2 - 6
    // would wrap round and compare would throw.
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// Sets up what has to exist before the first window. Without a display it returns an error, where
// gtk_init would end the program. The X filter is attached to no particular window and so sees
// events for all of them, and the resources are registered before the icon is looked up among
// them.
std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::build() {
  adopt_main_thread();
  g_set_prgname("screen-zarn");
  g_set_application_name("Screen ZARN");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("Could not open the display."));
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    gdk_window_add_filter(nullptr, trap_errors_of_vanished_windows, nullptr);
  }
  zarn_ui_register_resource();
  std::unique_ptr<GtkShell> shell(new GtkShell());
  GError* error = nullptr;
  // At most two commands run at a time and further ones queue up, so two slow ones hold back a
  // third.
  shell->workers_ = g_thread_pool_new(run_worker_job, nullptr, 2, FALSE, &error);
  if (shell->workers_ == nullptr) {
    std::string text = error != nullptr ? error->message : "could not start the command workers";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/app/zarn/assets/icon.png", nullptr);
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return shell;
}

GtkShell::~GtkShell() {
  // Jobs still queued are discarded and running ones are not waited for, so a slow command does
  // not hold up the end.
  if (workers_ != nullptr) g_thread_pool_free(workers_, TRUE, FALSE);
  if (context_ != nullptr) g_object_unref(context_);
}

// Read when the web context is created, so it has to be set before the first window. With an empty
// folder the web data is kept in memory and not on disk.
void GtkShell::set_data_folder(const std::filesystem::path& folder) { data_folder_ = folder; }
// Kept as a bare pointer, so the commands must outlive their use here. Until it is set, dispatch
// answers 503.
void GtkShell::set_page_commands(const platform::PageCommands* commands) { commands_ = commands; }
// The handler gets the window's label and returns true to keep the window open. It is also called
// for a window destroyed from outside, but then its answer is ignored.
void GtkShell::set_close_handler(std::function<bool(const std::string&)> handler) {
  close_handler_ = std::move(handler);
}
void GtkShell::set_event_observer(std::function<void(std::string_view, const std::string&)> observer) {
  event_observer_ = std::move(observer);
}
void GtkShell::set_link_handler(std::function<void(const std::string&)> handler) { link_handler_ = std::move(handler); }

void GtkShell::open_external(const std::string& url) {
  if (link_handler_) link_handler_(url);
}

int GtkShell::run(const std::function<void()>& ready) {
  // Ready runs from inside the loop, so it can already open windows or quit. The copy on the heap
  // is freed together with the idle source.
  auto* start = new std::function<void()>(ready);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  running_ = true;
  gtk_main();
  running_ = false;
  main_loop_ended();
  // Destroying a window erases its map entry through the destroy handler, so the widgets are
  // gathered first. They count as ended by the program, and the close handler is not asked.
  std::vector<GtkWidget*> open;
  for (auto& [label, window] : windows_) open.push_back(window.window);
  for (GtkWidget* window : open) destroy_ours(window);
  return exit_code_;
}

void GtkShell::ensure_context() {
  // One context is shared by the views and made on first need; while it exists, this does nothing.
  if (context_ != nullptr) return;
  WebKitWebsiteDataManager* manager = nullptr;
  if (data_folder_.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string data = (data_folder_ / "webview" / "data").string();
    std::string cache = (data_folder_ / "webview" / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context_, "zarn",
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // As a secure scheme its pages are not treated as insecure content, and with CORS enabled it can
  // be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "zarn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zarn");
}

// Answers one request for the scheme, with 404 for addresses outside the page base. Query and
// fragment are cut off, so /index.html?tab=2#top is served as /index.html. Under the command path,
// the rest of the path is unescaped and becomes the command's name.
void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!starts_with(uri, page_base)) {
    respond_text(request, 404, "Not found");
    return;
  }
  std::string path(uri + std::strlen(page_origin));
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with(command_path)) {
    char* name = g_uri_unescape_string(path.c_str() + std::strlen(command_path), nullptr);
    serve_command(request, name != nullptr ? name : "");
    g_free(name);
    return;
  }
  if (path == "/") path = "/index.html";
  // Unescaping comes before the check for two dots, so that dots written as %2e are seen too. A
  // malformed escape yields null and ends as a 404.
  char* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  std::string file = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  GBytes* bytes = nullptr;
  if (!file.empty() && file.find("..") == std::string::npos) {
    // The lookup returns a reference of its own, which respond takes over and releases.
    bytes = g_resources_lookup_data((resource_root + file).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (bytes == nullptr) {
    respond_text(request, 404, "Not found");
    return;
  }
  respond(request, 200, content_type_for(file), bytes);
}

// Gathers the request into plain data, so that commands need no WebKit types. The page's address
// comes from the view, while origin and content type come from the headers. A body is read for
// POST alone.
void GtkShell::serve_command(WebKitURISchemeRequest* request, const std::string& name) {
  platform::PageRequest page_request;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  page_request.method = method != nullptr ? method : "";
  page_request.command = name;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  page_request.view_uri = view_uri != nullptr ? view_uri : "";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin != nullptr) page_request.origin = origin;
  const char* type = headers != nullptr ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  page_request.content_type = type != nullptr ? type : "";
  if (page_request.method == "POST") page_request.body = read_body(request);
  // A worker's answer comes after this method has returned, so the request is held until then. The
  // callback releases it and must therefore run no more than once.
  g_object_ref(request);
  dispatch(std::move(page_request), [request](platform::PageAnswer page_answer) {
    answer(request, page_answer);
    g_object_unref(request);
  });
}

// Belongs on the main thread, because event-loop work runs right here. Done is called before this
// returns if no commands are set, if the plan refuses the request or if the work is for the event
// loop; for worker jobs it is called later, on the main thread. Callers must cope with both.
void GtkShell::dispatch(platform::PageRequest request, AnswerDone done) {
  if (commands_ == nullptr) {
    const std::string text = "The program is still starting.";
    done(platform::PageAnswer{503, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())});
    return;
  }
  platform::PagePlan plan = commands_->plan(std::move(request));
  if (auto* refused = std::get_if<platform::PageAnswer>(&plan)) {
    done(std::move(*refused));
    return;
  }
  auto& work = std::get<platform::PageWork>(plan);
  if (work.thread == platform::PageThread::EventLoop) {
    done(work.run());
    return;
  }
  g_thread_pool_push(workers_, new WorkerJob{std::move(work.run), std::move(done)}, nullptr);
}

// The pointer is good until the window's entry is erased, so do not keep it across anything that
// may destroy the window.
GtkShell::Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::expected<void, std::string> GtkShell::create(const platform::WindowOptions& window_options) {
  // This error stands if the work below does not get to run.
  std::expected<void, std::string> result = std::unexpected(std::string("The program is ending."));
  run_on_main_and_wait([&] { result = create_on_main(window_options); });
  return result;
}

// Builds the window around an overlay frame that holds the view. A label already in use is refused
// before anything is created. The map entry is filled before the view is added, since add_view
// reads the options and the frame from it.
std::expected<void, std::string> GtkShell::create_on_main(const platform::WindowOptions& window_options) {
  if (find(window_options.label) != nullptr)
    return std::unexpected("A window labelled " + window_options.label + " is already open.");
  ensure_context();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, window_options.title.c_str());
  if (window_options.width > 0 && window_options.height > 0)
    gtk_window_set_default_size(gtk_window, window_options.width, window_options.height);
  if (window_options.min_width > 0 || window_options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = window_options.min_width;
    geometry.min_height = window_options.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gtk_window, window_options.resizable);
  gtk_window_set_decorated(gtk_window, window_options.decorations);
  gtk_window_set_keep_above(gtk_window, window_options.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, window_options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, window_options.skip_taskbar);
  if (window_options.centered) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  } else if (window_options.position) {
    const auto [x, y] = *window_options.position;
    // A layer surface is tried just for windows that stay on top. Where it is not tried or does
    // not succeed, an ordinary move is requested.
    if (!window_options.always_on_top || !pin_as_layer_surface(gtk_window, window_options.label.c_str(), x, y))
      gtk_window_move(gtk_window, x, y);
  }
  if (!window_options.focused) gtk_window_set_focus_on_map(gtk_window, FALSE);

  GtkWidget* frame = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), frame);
  // Input waits while a released page comes back under its picture.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     Window* found = static_cast<GtkShell*>(self)->find(label_of(w));
                     return found != nullptr && found->cover != nullptr ? TRUE : FALSE;
                   }),
                   this);

  g_object_set_data_full(G_OBJECT(window), label_key, g_strdup(window_options.label.c_str()), g_free);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(self);
                     // TRUE keeps the window and FALSE lets GTK destroy it. The mark is set before
                     // that, so the destroy handler does not call the close handler a second time
                     // for the same close.
                     const bool kept = shell->close_handler_ && shell->close_handler_(label_of(w));
                     if (!kept) mark_end_known(w);
                     return kept ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     // The entry goes first, so a close handler called below no longer finds the
                     // window under its label.
                     shell->forget(w);
                     // A window destroyed from outside ends as a close would
                     // (an editor's session ends); it cannot refuse to go.
                     if (g_object_get_data(G_OBJECT(w), end_known_key) == nullptr && shell->close_handler_) {
                       (void)shell->close_handler_(label_of(w));
                     }
                   }),
                   this);
  Window& added = windows_[window_options.label];
  added.options = window_options;
  added.window = window;
  added.frame = frame;
  add_view(added);
  if (window_options.start == platform::WindowStart::Shown) {
    gtk_widget_show_all(window);
  } else {
    // The window stays hidden while its contents are marked visible, because show later calls
    // gtk_widget_show on the window alone. A page that may be released starts its wait at once,
    // even if the window has not been shown yet.
    gtk_widget_show_all(frame);
    if (window_options.release_page_after_hidden) arm_release(added, *window_options.release_page_after_hidden);
  }
  return {};
}

// Makes a fresh view for the window's page, also for a window whose earlier page was released. The
// handlers are connected and the kept data is in place before loading starts, so that neither
// comes too late.
WebKitWebView* GtkShell::add_view(Window& w) {
  ensure_context();
  const platform::WindowOptions& window_options = w.options;
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", automation_build, "enable-write-console-messages-to-stdout", automation_build,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  // Without a graphics card, compositing would draw through Mesa's software
  // GL and keep its buffers in the web process; the pages use no 3D or WebGL,
  // so drawing them directly looks the same and holds far less.
  if (current_rendering() == Rendering::Software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // What a released page asked to keep is in place before its successor's scripts run.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!w.kept_json.empty()) {
    // JSON text is also a valid JavaScript value, so {"tab":2} becomes window.__zarnKept =
    // {"tab":2};
    const std::string script = "window.__zarnKept = " + w.kept_json + ";";
    WebKitUserScript* kept = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, kept);
    webkit_user_script_unref(kept);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  hold_fixed_size(view, window_options);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(w.frame), view);
  w.view = WEBKIT_WEB_VIEW(view);
  webkit_web_view_load_uri(w.view, (std::string(page_base) + window_options.page).c_str());
  return w.view;
}

// Takes the window out of the map when its widget is destroyed. The release is cancelled and the
// picture freed while the entry still exists. Erasing invalidates the iterator, hence the return
// straight after; an unknown widget changes nothing.
void GtkShell::forget(GtkWidget* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window == window) {
      cancel_release(it->second);
      if (it->second.picture != nullptr) cairo_surface_destroy(it->second.picture);
      windows_.erase(it);
      // The view goes with the window just after this; the context need not wait for it.
      drop_context_when_unused();
      return;
    }
  }
}

bool GtkShell::exists(const std::string& label) {
  bool found = false;
  run_on_main_and_wait([&] { found = find(label) != nullptr; });
  return found;
}

namespace {

// The middle value lets two callers judge a window without a GdkWindow differently: visible counts
// it, in_sight does not.
enum class Shown { No, NotYetOnScreen, Yes };

// Shown and not minimised; a window shown but not yet realised counts as shown.
Shown shown(GtkWidget* window) {
  if (!gtk_widget_get_visible(window)) return Shown::No;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return Shown::NotYetOnScreen;
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) == 0 ? Shown::Yes : Shown::No;
}

// Whether nothing is stacked above the window. The window manager's stacking
// order is known on X11 only (and only with a window manager); on Wayland no
// client learns it, and an unfocused window there may be covered.
bool on_top(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_window_get_display(window))) {
    GList* stack = gdk_screen_get_window_stack(gdk_window_get_screen(window));
    if (stack == nullptr) return true;  // no window manager says otherwise
    // GDK lists the stack from bottom to top, so the last entry is the uppermost window. The list
    // holds a reference on its entries, released below.
    const bool top = g_list_last(stack)->data == gdk_window_get_toplevel(window);
    g_list_free_full(stack, g_object_unref);
    return top;
  }
#endif
  return false;
}

}  // namespace

bool GtkShell::visible(const std::string& label) {
  bool seen = false;
  run_on_main_and_wait([&] {
    Window* w = find(label);
    seen = w != nullptr && shown(w->window) != Shown::No;
  });
  return seen;
}

// Stricter than visible: the window must be on screen and not minimised, and also active or
// uppermost. On Wayland on_top is false, so there the window has to be active.
bool GtkShell::in_sight(const std::string& label) {
  bool seen = false;
  run_on_main_and_wait([&] {
    Window* w = find(label);
    if (w == nullptr || shown(w->window) != Shown::Yes) return;
    seen = gtk_window_is_active(GTK_WINDOW(w->window)) || on_top(gtk_widget_get_window(w->window));
  });
  return seen;
}

void GtkShell::show(const std::string& label) {
  run_on_main_and_wait([&] {
    Window* w = find(label);
    if (w == nullptr) return;
    // The pending release is cancelled first, so that no timer is left to take the page of a shown
    // window. A released page is brought back before the window appears.
    cancel_release(*w);
    ++w->showings;
    // A release under way stops where it is; the page it asked is still there.
    if (w->page == Page::Releasing) w->page = Page::Live;
    if (w->page == Page::Released) bring_page_back(*w);
    gtk_widget_show(w->window);
  });
}

void GtkShell::hide(const std::string& label) {
  run_on_main_and_wait([&] {
    Window* w = find(label);
    if (w == nullptr) return;
    gtk_widget_hide(w->window);
    // A timer already running is kept, so hiding a hidden window again does not put the release
    // off.
    if (w->options.release_page_after_hidden && w->page == Page::Live && w->release_timer == 0)
      arm_release(*w, *w->options.release_page_after_hidden);
  });
}

void GtkShell::unminimize(const std::string& label) {
  run_on_main_and_wait([&] {
    if (Window* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  });
}

void GtkShell::focus(const std::string& label) {
  run_on_main_and_wait([&] {
    Window* w = find(label);
    if (w == nullptr) return;
    // A real server time keeps window managers from refusing the focus as stolen.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  });
}

void GtkShell::close(const std::string& label) {
  run_on_main_and_wait([&] {
    // Ends the window without asking the close handler, unlike request_close.
    if (Window* w = find(label)) destroy_ours(w->window);
  });
}

// Takes the same way as a click on the close button, through delete-event, so the close handler
// may keep the window. True means the window was found, not that it closed.
bool GtkShell::request_close(const std::string& label) {
  bool found = false;
  run_on_main_and_wait([&] {
    Window* w = find(label);
    if (w == nullptr) return;
    found = true;
    gtk_window_close(GTK_WINDOW(w->window));
  });
  return found;
}

nlohmann::json GtkShell::describe_windows() {
  nlohmann::json list = nlohmann::json::array();
  run_on_main_and_wait([&] {
    for (auto& [label, window] : windows_) {
      // This is GTK's own flag, so a minimised window counts as visible here, though not in
      // visible.
      list.push_back({{"label", label}, {"visible", gtk_widget_get_visible(window.window) != FALSE}});
    }
  });
  return list;
}

// Does not pass itself to the main thread, so it must be called there. The script runs as the body
// of a function: return 1 + 1 gives 2, while 1 + 1 alone gives undefined, which is reported as
// null. Done is called at once when there is no window or no page, otherwise when the script has
// ended.
void GtkShell::evaluate(const std::string& label, const std::string& script,
                        std::function<void(std::expected<nlohmann::json, std::string>)> done) {
  Window* w = find(label);
  if (w == nullptr) {
    done(std::unexpected("There is no window labelled " + label + "."));
    return;
  }
  if (w->view == nullptr) {
    done(std::unexpected("The page of the window labelled " + label + " is released until it shows again."));
    return;
  }
  using Done = std::function<void(std::expected<nlohmann::json, std::string>)>;
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the copy of the callback made below, so that it is freed on both ways out.
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "the script failed";
          g_clear_error(&error);
          (*callback)(std::unexpected(text));
          return;
        }
        nlohmann::json json = nullptr;
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text != nullptr) json = nlohmann::json::parse(text, nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
        (*callback)(std::move(json));
      },
      new Done(std::move(done)));
}

std::optional<platform::MonitorArea> GtkShell::monitor_under_pointer() {
  std::optional<std::pair<int, int>> pointer;
  run_on_main_and_wait([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Wayland tells no client where the pointer is outside its own windows.
    if (device == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    // GDK gives logical coordinates while monitor_at expects the screen's pixels, so both are
    // multiplied by the largest scale: (960, 540) at scale 2 is looked up as (1920, 1080).
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    int scale = 1;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      scale = std::max(scale, gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, i)));
    pointer = std::pair{x * scale, y * scale};
  });
  if (!pointer) return std::nullopt;
  return monitor_at(pointer->first, pointer->second);
}

// Takes screen pixels and returns the area in the same unit. Right and bottom edges are exclusive:
// with two monitors side by side, each 1920 pixels wide, x = 1919 is on the first and x = 1920 on
// the second. If areas overlap the first listed wins, and a point on no monitor gives an empty
// result.
std::optional<platform::MonitorArea> GtkShell::monitor_at(int x, int y) {
  std::optional<platform::MonitorArea> found;
  run_on_main_and_wait([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    const int count = gdk_display_get_n_monitors(display);
    // The screen's pixels are the layout's logical pixels at the largest scale
    // of any monitor (on X11 every monitor has the same one), so that the
    // sharpest monitor keeps all of its own.
    int scale = 1;
    for (int i = 0; i < count; ++i)
      scale = std::max(scale, gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, i)));
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      platform::MonitorArea physical{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                                     static_cast<double>(scale)};
      if (x >= physical.x && x < physical.x + physical.width && y >= physical.y && y < physical.y + physical.height) {
        found = physical;
        return;
      }
    }
  });
  return found;
}

// May be called from any thread. Run returns the code stored here, so quit(3) makes it return 3.
// Since gtk_main_quit needs a running loop, a call outside one just stores the code.
void GtkShell::quit(int exit_code) {
  auto stop = [this, exit_code] {
    exit_code_ = exit_code;
    if (gtk_main_level() > 0) gtk_main_quit();
  };
  if (on_main_thread()) {
    stop();
  } else {
    post_to_main(stop);
  }
}

void GtkShell::run_on_main(const std::function<void()>& work) { run_on_main_and_wait(work); }

// Posts the delivery and returns without waiting for the pages, so the job owns its copies of name
// and payload. The page's handler gets the payload as JSON text and is skipped if the page has not
// defined it.
void GtkShell::emit(std::string_view event, std::string payload_json) {
  post_to_main([this, name = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, window] : windows_) {
      // A released page gets the whole view anew when it comes back.
      if (window.view == nullptr || !starts_with(webkit_web_view_get_uri(window.view), page_base)) continue;
      // Passed as arguments instead of being written into the script, the texts need no quoting.
      // The call consumes the variant, so a new one is built for each view.
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "name", "s", name.c_str());
      g_variant_dict_insert(&args, "payload", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(
          window.view, "if (typeof window.__zarnEvent === 'function') window.__zarnEvent(name, payload);", -1,
          g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Called once per event, even when no page received it.
    if (event_observer_) event_observer_(name, payload);
  });
}

}  // namespace zarn::linux_shell
