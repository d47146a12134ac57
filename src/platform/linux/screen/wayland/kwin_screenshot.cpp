/*
 * Asks KWin over the session bus for a picture of the whole workspace and turns it into a tightly
 * packed opaque bitmap. The D-Bus answer carries only the picture's measurements; the pixels come
 * through a pipe whose write end goes along with the call. An empty optional means that no answer
 * was obtained, an error inside it that the answer or its pixels were unusable.
 */
#include "kwin_screenshot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "output_layout.h"

namespace zarn::platform::wayland {
namespace {

constexpr const char* kwin_name = "org.kde.KWin.ScreenShot2";
constexpr int answer_wait_ms = 10'000;
// QImage's 32-bit formats: RGB32, ARGB32 and ARGB32 premultiplied, each a
// 0xAARRGGBB word, so BGRA bytes on this machine.
constexpr guint32 first_word_format = 4, last_word_format = 6;

// Fields missing from the answer stay 0, which to_bgrx rejects.
struct Picture {
  guint32 width = 0, height = 0, stride = 0, format = 0;
};

std::optional<Picture> ask_kwin(GDBusConnection* bus, int write_end) {
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&write_end, 1);  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GVariant* answer = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kwin_name, "/org/kde/KWin/ScreenShot2", kwin_name, "CaptureWorkspace",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, answer_wait_ms, fds,
      nullptr, nullptr, nullptr);
  // Closes this process's copy of the write end, on failure too. While it stayed open, read_all
  // would never see the end of the pipe.
  g_object_unref(fds);
  if (answer == nullptr) return std::nullopt;
  GVariant* results = g_variant_get_child_value(answer, 0);
  Picture picture;
  g_variant_lookup(results, "width", "u", &picture.width);
  g_variant_lookup(results, "height", "u", &picture.height);
  g_variant_lookup(results, "stride", "u", &picture.stride);
  g_variant_lookup(results, "format", "u", &picture.format);
  g_variant_unref(results);
  g_variant_unref(answer);
  return picture;
}

// KWin writes the pixels after it has answered, and closes its end when done.
std::string read_all(int fd) {
  std::string bytes;
  char chunk[1 << 16];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failed read ends the loop with what has arrived so far; to_bgrx compares the length with
      // stride times height.
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<ScreenBitmap, std::string> to_bgrx(const Picture& picture, const std::string& bytes) {
  if (picture.format < first_word_format || picture.format > last_word_format || picture.width == 0 ||
      picture.height == 0 || picture.stride < picture.width * 4 ||
      bytes.size() < std::size_t{picture.stride} * picture.height)
    return std::unexpected(std::string(screen_unreadable));
  ScreenBitmap bitmap =
      black_bitmap(static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height));
  if (!bitmap) return std::unexpected(std::string(screen_unreadable));
  std::uint8_t* out = bitmap.data();
  for (guint32 y = 0; y < picture.height; ++y, out += std::size_t{picture.width} * 4) {
    // Rows may be padded in the source but not in the bitmap: with width 3 and stride 16, row 1 is
    // read from byte 16 and written at byte 12.
    std::memcpy(out, bytes.data() + std::size_t{y} * picture.stride, std::size_t{picture.width} * 4);
    // The fourth byte is unused in RGB32 and alpha in the other two formats, so it is set to
    // opaque for all three.
    for (guint32 x = 0; x < picture.width; ++x) out[x * 4 + 3] = 0xff;
  }
  return bitmap;
}

}  // namespace

std::optional<std::expected<ScreenBitmap, std::string>> take_kwin_screenshot() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    g_object_unref(bus);
    return std::nullopt;
  }
  // From here the write end belongs to ask_kwin, so only the read end is closed below.
  const auto picture = ask_kwin(bus, ends[1]);
  g_object_unref(bus);
  if (!picture) {
    close(ends[0]);
    return std::nullopt;
  }
  const std::string bytes = read_all(ends[0]);
  close(ends[0]);
  return to_bgrx(*picture, bytes);
}

}  // namespace zarn::platform::wayland
