#include "clipboard/focus_clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/main_thread.h"

namespace zarn::linux_clipboard {

namespace {

// Long enough for a desktop to focus a new window (12 ms on sway, more while
// a cold toolkit loads its fonts); a click takes longer, and the capture's
// notice must not wait for it.
constexpr std::chrono::milliseconds focus_wait{4000};

// Held by both the waiting caller and the Offer, since either may be done with it first.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;
  std::expected<void, std::string> result;
};

bool program_has_focus() {
  GList* windows = gtk_window_list_toplevels();
  bool focused = false;
  for (GList* item = windows; item != nullptr; item = item->next)
    if (gtk_window_is_active(GTK_WINDOW(item->data))) focused = true;
  // Only the list is freed here; the windows in it belong to GTK.
  g_list_free(windows);
  return focused;
}

}  // namespace

// Belongs to its window: the destroy handler deletes it, however the window is closed.
struct FocusClipboard::Offer {
  FocusClipboard* owner;
  Copy copy;
  std::shared_ptr<Outcome> outcome;
  GtkWidget* label = nullptr;
};

namespace {

// Waits until the compositor has taken the selection: "Link copied" must
// not be said while the request still sits in the toolkit's queue, where a
// paste at once finds nothing.
std::expected<void, std::string> handed_over(std::expected<void, std::string> copied) {
  if (copied) gdk_display_sync(gdk_display_get_default());
  return copied;
}

// May run again for the same offer: after a failed copy the window stays, and its next activation
// tries once more.
void settle(FocusClipboard::Offer& offer, std::expected<void, std::string> result) {
  {
    std::lock_guard lock(offer.outcome->mutex);
    offer.outcome->settled = true;
    offer.outcome->result = std::move(result);
  }
  offer.outcome->changed.notify_all();
}

void on_active(GObject* window, GParamSpec*, gpointer data) {
  auto& offer = *static_cast<FocusClipboard::Offer*>(data);
  if (!gtk_window_is_active(GTK_WINDOW(window))) return;
  auto copied = handed_over(offer.copy());
  if (!copied) {
    // Left open with the reason, so that the click is answered.
    gtk_label_set_text(GTK_LABEL(offer.label), copied.error().c_str());
    settle(offer, std::move(copied));
    return;
  }
  settle(offer, {});
  // Closed once the toolkit is done with the focus change that brought us
  // here: destroyed within it, the toolkit still asked the gone window for
  // the pointer's state.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer done) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(done));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

}  // namespace

std::expected<void, std::string> FocusClipboard::write(Copy copy, const char* ready) {
  auto outcome = std::make_shared<Outcome>();
  std::optional<std::expected<void, std::string>> at_once;
  const bool ran = linux_shell::run_on_main_and_wait([&] {
    if (program_has_focus()) {
      at_once = handed_over(copy());
      return;
    }
    if (window_ != nullptr) gtk_widget_destroy(window_);  // a newer capture replaces the offer
    auto* offer = new Offer{this, std::move(copy), outcome};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Screen ZARN");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    offer->label = gtk_label_new(ready);
    g_object_set(offer->label, "margin", 18, nullptr);
    gtk_container_add(GTK_CONTAINER(window), offer->label);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), offer);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                       auto* finished = static_cast<Offer*>(data);
                       if (finished->owner->window_ == gone) finished->owner->window_ = nullptr;
                       delete finished;
                     }),
                     offer);
    window_ = window;
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  });
  if (!ran) return std::unexpected(std::string(clipboard_unavailable));
  if (at_once) return *at_once;
  // The event loop itself cannot wait for its own focus.
  if (linux_shell::on_main_thread()) return std::unexpected(std::string(copy_waits_for_click));
  std::unique_lock lock(outcome->mutex);
  if (!outcome->changed.wait_for(lock, focus_wait, [&] { return outcome->settled; }))
    return std::unexpected(std::string(copy_waits_for_click));
  return outcome->result;
}

std::expected<void, std::string> FocusClipboard::write_text(const std::string& text) {
  // The text is captured by value, as the copy may run long after this call has returned.
  return write([this, text] { return toolkit_.write_text(text); }, "Your link is ready. Click here to copy it.");
}

std::expected<void, std::string> FocusClipboard::write_image(const platform::RgbaImage& image) {
  return write([this, image] { return toolkit_.write_image(image); }, "Your picture is ready. Click here to copy it.");
}

FocusClipboard::~FocusClipboard() {
  if (window_ != nullptr)
    linux_shell::run_on_main_and_wait([this] {
      // Looked at again on the event loop, where a click may have closed the window meanwhile. It
      // has to go before this object, since its copy uses toolkit_.
      if (window_ != nullptr) gtk_widget_destroy(window_);
    });
}

}  // namespace zarn::linux_clipboard
