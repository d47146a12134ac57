// The peer of a returning main window page: a bare WebKit view in a shown
// GTK window, in a web context of its own (so with fresh web and network
// processes, as the program's page gets after a release), loading a trivial
// page. Its first paint is taken the way the program takes its page's: the
// load has finished and two animation frames have passed. Prints one line
// "first paint MS" per round, then "done".
//   bench-idle-bare-view ROUNDS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* first_paint_question =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;";

struct Round {
  GtkWidget* window = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* view = nullptr;
  gint64 started = 0;
  int left = 0;
};

// The program draws without GL where there is no render node; so does its peer.
bool render_node_present() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void start_round(Round& round);

void painted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* round = static_cast<Round*>(data);
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  std::printf("first paint %.1f\n", static_cast<double>(g_get_monotonic_time() - round->started) / 1000.0);
  std::fflush(stdout);
  gtk_widget_destroy(round->view);
  g_object_unref(round->context);
  round->view = nullptr;
  round->context = nullptr;
  if (--round->left > 0) {
    // The old processes end before the next round starts its own.
    g_timeout_add(
        500, [](gpointer r) -> gboolean { return start_round(*static_cast<Round*>(r)), G_SOURCE_REMOVE; }, round);
  } else {
    std::puts("done");
    gtk_main_quit();
  }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, first_paint_question, -1, nullptr, nullptr, nullptr, nullptr,
                                                 painted, data);
}

void start_round(Round& round) {
  round.started = g_get_monotonic_time();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  round.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSettings* settings = webkit_settings_new();
  if (!render_node_present())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  round.view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", round.context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(round.view, "load-changed", G_CALLBACK(on_load), &round);
  gtk_container_add(GTK_CONTAINER(round.window), round.view);
  gtk_widget_show(round.view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(round.view), "<!doctype html><title>Bare</title><p>Recent captures</p>",
                            nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Round round;
  round.left = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  round.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(round.window), 400, 600);
  gtk_widget_show(round.window);
  g_timeout_add(
      300, [](gpointer r) -> gboolean { return start_round(*static_cast<Round*>(r)), G_SOURCE_REMOVE; }, &round);
  gtk_main();
  return 0;
}
