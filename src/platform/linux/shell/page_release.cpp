// How a hidden window lets its page go and brings it back: the page is asked
// what it keeps (or to wait), pictured and destroyed; on show the picture
// covers a new view until that one has drawn its first view.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_shell.h"
#include "shell/main_thread.h"
#include "shell/page_cover.h"

namespace zarn::linux_shell {

void GtkShell::arm_release(Window& w, std::chrono::milliseconds after) {
  cancel_release(w);
  struct Armed {
    GtkShell* shell;
    std::string label;
  };
  w.release_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
      +[](gpointer data) -> gboolean {
        auto* armed = static_cast<Armed*>(data);
        if (Window* found = armed->shell->find(armed->label)) found->release_timer = 0;
        armed->shell->begin_release(armed->label);
        return G_SOURCE_REMOVE;
      },
      new Armed{this, w.options.label}, [](gpointer data) { delete static_cast<Armed*>(data); });
}

void GtkShell::cancel_release(Window& w) {
  if (w.release_timer != 0) g_source_remove(w.release_timer);
  w.release_timer = 0;
}

namespace {

// Long enough for a destroyed view's last work on the loop to end.
constexpr std::chrono::milliseconds trim_after_last_page{500};

// A page with something unsaved asks again after this.
constexpr std::chrono::seconds release_retry{5};

// The page's answer: what to keep (JSON), or none while it must not go yet.
// A page that knows nothing of releases (or is still loading) keeps nothing.
constexpr const char* release_question =
    "return typeof window.__zarnRelease === 'function' ? window.__zarnRelease() : {keep: null};";

// Settles once the page has drawn its first view and a frame of it is on screen.
constexpr const char* first_view_question =
    "await (window.__zarnFirstView ?? null);"
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return true;";

double millis_since(std::int64_t start) { return static_cast<double>(g_get_monotonic_time() - start) / 1000.0; }

}  // namespace

void GtkShell::begin_release(const std::string& label) {
  Window* current = find(label);
  if (current == nullptr || current->view == nullptr || gtk_widget_get_visible(current->window)) return;
  if (current->page != Page::Live) {
    // A page still coming back is asked again once it is live.
    arm_release(*current, release_retry);
    return;
  }
  current->page = Page::Releasing;
  const std::uint64_t showing = current->showings;
  evaluate(label, release_question, [this, label, showing](std::expected<nlohmann::json, std::string> answer) {
    Window* w = find(label);
    if (w == nullptr || w->showings != showing) return;
    const bool may_go = answer && answer->is_object() && !answer->value("wait", false);
    if (!may_go) {
      // Unsaved work, or a page that could not answer: it is not let go blind.
      w->page = Page::Live;
      arm_release(*w, release_retry);
      return;
    }
    const nlohmann::json kept = answer->value("keep", nlohmann::json(nullptr));
    w->kept_json = kept.is_null() ? "" : kept.dump(-1, ' ', true);
    struct Asked {
      GtkShell* shell;
      std::string label;
      std::uint64_t showing;
    };
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
          // Without a picture the window comes back on its plain background.
          cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          asked->shell->finish_release(asked->label, asked->showing, picture);
        },
        new Asked{this, label, showing});
  });
}

void GtkShell::finish_release(const std::string& label, std::uint64_t showing, cairo_surface_t* picture) {
  Window* w = find(label);
  if (w == nullptr || w->showings != showing || w->view == nullptr) {
    if (picture != nullptr) cairo_surface_destroy(picture);
    return;
  }
  if (w->picture != nullptr) cairo_surface_destroy(w->picture);
  w->picture = picture;
  WebKitWebView* view = w->view;
  w->view = nullptr;
  w->page = Page::Released;
  gtk_widget_destroy(GTK_WIDGET(view));
  drop_context_when_unused();
}

void GtkShell::drop_context_when_unused() {
  if (context_ == nullptr) return;
  for (auto& [label, window] : windows_) {
    if (window.view != nullptr) return;
  }
  // The context holds the network process and WebKit's caches; the next page makes a new one.
  g_object_unref(context_);
  context_ = nullptr;
  // What the pages and the flows that opened them freed stays with the
  // allocator until it is handed back; by then the views are finalized too.
  g_timeout_add(
      trim_after_last_page.count(), +[](gpointer) -> gboolean { return malloc_trim(0), G_SOURCE_REMOVE; }, nullptr);
}

void GtkShell::bring_page_back(Window& w) {
  w.shown_at = g_get_monotonic_time();
  w.last_return = {.pictured = w.picture != nullptr};
  const std::string label = w.options.label;
  w.cover = page_cover_new(w.picture, [this, label, shown_at = w.shown_at] {
    Window* found = find(label);
    if (found != nullptr && found->shown_at == shown_at) found->last_return.picture_painted = millis_since(shown_at);
  });
  gtk_overlay_add_overlay(GTK_OVERLAY(w.frame), w.cover);
  gtk_widget_show(w.cover);
  add_view(w);
  gtk_widget_set_sensitive(GTK_WIDGET(w.view), FALSE);
  gtk_widget_show(GTK_WIDGET(w.view));
  w.page = Page::Returning;
  const std::uint64_t showing = w.showings;
  struct Asked {
    GtkShell* shell;
    std::string label;
    std::uint64_t showing;
  };
  g_signal_connect_data(
      w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* asked = static_cast<Asked*>(data);
        asked->shell->await_first_view(asked->label, asked->showing);
      }),
      new Asked{this, label, showing}, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
      GConnectFlags{});
}

void GtkShell::await_first_view(const std::string& label, std::uint64_t showing) {
  evaluate(label, first_view_question, [this, label, showing](std::expected<nlohmann::json, std::string>) {
    // A page that fails to answer is uncovered all the same: input must not wait for ever.
    Window* w = find(label);
    if (w != nullptr && w->page == Page::Returning && w->showings >= showing) uncover(*w);
  });
}

void GtkShell::uncover(Window& w) {
  if (w.cover != nullptr) gtk_widget_destroy(w.cover);
  w.cover = nullptr;
  if (w.picture != nullptr) cairo_surface_destroy(w.picture);
  w.picture = nullptr;
  w.kept_json.clear();
  w.page = Page::Live;
  w.last_return.live = millis_since(w.shown_at);
  gtk_widget_set_sensitive(GTK_WIDGET(w.view), TRUE);
  if (gtk_window_is_active(GTK_WINDOW(w.window))) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  // Hidden again while it came back: its time in hiding starts now.
  if (!gtk_widget_get_visible(w.window) && w.options.release_page_after_hidden)
    arm_release(w, *w.options.release_page_after_hidden);
}

bool GtkShell::release_page_now(const std::string& label) {
  bool started = false;
  run_on_main_and_wait([&] {
    Window* w = find(label);
    if (w == nullptr || !w->options.release_page_after_hidden || w->view == nullptr ||
        gtk_widget_get_visible(w->window))
      return;
    cancel_release(*w);
    started = true;
    begin_release(label);
  });
  return started;
}

nlohmann::json GtkShell::describe_pages() {
  nlohmann::json list = nlohmann::json::array();
  run_on_main_and_wait([&] {
    for (auto& [label, window] : windows_) {
      const char* page = window.page == Page::Live        ? "live"
                         : window.page == Page::Releasing ? "releasing"
                         : window.page == Page::Released  ? "released"
                                                          : "returning";
      nlohmann::json shown = nullptr;
      if (window.last_return.picture_painted >= 0 || window.last_return.live >= 0)
        shown = {{"picturePaintedMs", window.last_return.picture_painted},
                 {"liveMs", window.last_return.live},
                 {"pictured", window.last_return.pictured}};
      list.push_back({{"label", label}, {"page", page}, {"lastReturn", shown}});
    }
  });
  return list;
}

}  // namespace zarn::linux_shell
