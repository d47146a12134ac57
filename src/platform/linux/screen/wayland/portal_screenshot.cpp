#include "portal_screenshot.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "output_layout.h"
#include "platform/linux/portal/portal_request.h"

namespace zarn::platform::wayland {
namespace {

using portal::next_token;
using portal::portal_name;
using portal::portal_path;
using portal::request_path;

constexpr guint answer_wait_seconds = 60;

struct Answer {
  bool arrived = false;
  guint32 code = 2;  // 0 done, 1 cancelled by the user, 2 anything else
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
  const gchar* uri = nullptr;
  if (results != nullptr && g_variant_lookup(results, "uri", "&s", &uri) && uri != nullptr) answer->uri = uri;
  if (results != nullptr) g_variant_unref(results);
  answer->arrived = true;
}

// Asks for the screenshot and waits on a main context of this thread's own,
// so the capture thread never depends on the toolkit's loop.
std::expected<Answer, std::string> ask_portal() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::unexpected(std::string(no_screen));
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Answer answer;
  const std::string token = next_token();
  // Only the portal itself may answer: a reply naming a file is taken as the screen.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, portal_name, "org.freedesktop.portal.Request", "Response", request_path(bus, token).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

  GVariantBuilder* options = portal::options_with_token(token);
  g_variant_builder_add(options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GVariant* handle = g_dbus_connection_call_sync(bus, portal_name, portal_path, "org.freedesktop.portal.Screenshot",
                                                 "Screenshot", g_variant_new("(sa{sv})", "", options),
                                                 G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_variant_builder_unref(options);
  std::expected<Answer, std::string> result = std::unexpected(std::string(no_screen));
  if (handle != nullptr) {
    g_variant_unref(handle);
    bool timed_out = false;
    GSource* timer = g_timeout_source_new_seconds(answer_wait_seconds);
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!answer.arrived && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (answer.arrived) {
      result = answer;
    } else {
      result = std::unexpected(std::string(screenshot_refused));
    }
  }
  g_clear_error(&error);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(bus);
  return result;
}

std::expected<ScreenBitmap, std::string> to_bgrx(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3 || width <= 0 || height <= 0)
    return std::unexpected(std::string(screen_unreadable));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  ScreenBitmap bitmap = black_bitmap(width, height);
  if (!bitmap) return std::unexpected(std::string(screen_unreadable));
  std::uint8_t* out = bitmap.data();
  for (int y = 0; y < height; ++y) {
    const guint8* from = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, from += channels, out += 4) {
      out[0] = from[2];
      out[1] = from[1];
      out[2] = from[0];
      out[3] = 0xff;
    }
  }
  return bitmap;
}

// A copy the portal made for us alone (in the temporary folder) is removed
// once read, so no picture of the screen lingers there; a file elsewhere (a
// desktop may save to the user's pictures) is the user's to keep.
void remove_if_scratch(const std::string& path) {
  const std::string scratch = std::string(g_get_tmp_dir()) + "/";
  if (path.compare(0, scratch.size(), scratch) == 0) unlink(path.c_str());
}

}  // namespace

std::expected<ScreenBitmap, std::string> take_portal_screenshot() {
  auto answer = ask_portal();
  if (!answer) return std::unexpected(answer.error());
  if (answer->code != 0 || answer->uri.empty()) return std::unexpected(std::string(screenshot_refused));
  gchar* path = g_filename_from_uri(answer->uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return std::unexpected(std::string(screen_unreadable));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, nullptr);
  remove_if_scratch(path);
  g_free(path);
  if (pixbuf == nullptr) return std::unexpected(std::string(screen_unreadable));
  auto bitmap = to_bgrx(pixbuf);
  g_object_unref(pixbuf);
  return bitmap;
}

}  // namespace zarn::platform::wayland
