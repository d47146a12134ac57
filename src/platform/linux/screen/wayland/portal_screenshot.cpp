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

// The portal waits 25 s (the bus's default) for the desktop's back end and
// then gives up without a word, even where the desktop still shows its
// question: waiting longer only holds the capture.
constexpr guint answer_wait_seconds = 27;
// How the portal keeps the user's answer: the program, outside a sandbox,
// has the empty app id.
constexpr const char* permission_table = "screenshot";

enum class StoredAnswer { None, Allowed, Denied };

// The portal asks the user through the desktop unless an answer is stored.
StoredAnswer stored_answer(GDBusConnection* bus) {
  GVariant* found = g_dbus_connection_call_sync(
      bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
      "org.freedesktop.impl.portal.PermissionStore", "Lookup",
      g_variant_new("(ss)", permission_table, permission_table), G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (found == nullptr) return StoredAnswer::None;
  GVariant* apps = g_variant_get_child_value(found, 0);
  const gchar** answers = nullptr;
  StoredAnswer stored = StoredAnswer::None;
  if (g_variant_lookup(apps, "", "^a&s", &answers) && answers != nullptr && answers[0] != nullptr)
    stored = g_strcmp0(answers[0], "yes") == 0 ? StoredAnswer::Allowed : StoredAnswer::Denied;
  g_free(answers);
  g_variant_unref(apps);
  g_variant_unref(found);
  return stored;
}

struct Answer {
  guint32 code = 2;
  std::string uri;
};

// Asks for the screenshot and waits on a main context of this thread's own,
// so the capture thread never depends on the toolkit's loop.
std::expected<Answer, std::string> ask_portal(const std::function<void()>& on_question) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::unexpected(std::string(no_screen));
  }
  portal::ThreadContext context;
  const std::string token = portal::next_token();
  GVariantBuilder* options = portal::options_with_token(token);
  g_variant_builder_add(options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  const bool asked = stored_answer(bus) == StoredAnswer::None;
  if (asked && on_question) on_question();
  auto response = portal::call_and_wait(bus, "org.freedesktop.portal.Screenshot", "Screenshot",
                                        g_variant_new("(sa{sv})", "", options), token, answer_wait_seconds);
  g_variant_builder_unref(options);
  g_object_unref(bus);
  if (!response) {
    if (response.error() == portal::CallFailure::Refused) return std::unexpected(std::string(no_screen));
    return std::unexpected(std::string(asked ? permission_unanswered : screenshot_refused));
  }
  Answer answer{response->code, {}};
  // Only the portal itself answers: a reply naming a file is taken as the screen.
  const gchar* uri = nullptr;
  if (response->results && g_variant_lookup(response->results.get(), "uri", "&s", &uri) && uri != nullptr)
    answer.uri = uri;
  return answer;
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

std::expected<ScreenBitmap, std::string> take_portal_screenshot(const std::function<void()>& on_question) {
  auto answer = ask_portal(on_question);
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
