// The real program on a whole desktop of the tests' own (GNOME or KDE
// Plasma), started once for all the tests of one program: a test starts the
// program with a keyring and folders of its own on the desktop's session bus
// and ends it again. What is on the screen is judged against the desktop's
// own screenshot interface (gnome-shell's, KWin's), never against ours.
#pragma once
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "image/png.h"
#include "private_desktop_session.h"
// After the headers above: Xlib, which the desktop includes, defines names they use.
#include "desktop.h"

namespace zarn::flows_test {

using zarn::platform::RgbaImage;
using zarn::test::DesktopKind;
using zarn::test::PrivateDesktopSession;

inline const std::string picture_on_clipboard_notice =
    "Sign in to get a link you can share. The screenshot is on your clipboard, ready to paste.";

// The rig of this test program, started before its first test.
inline PrivateDesktopSession*& rig() {
  static PrivateDesktopSession* session = nullptr;
  return session;
}

inline std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "no answer";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A connection of the test's own to the desktop's session bus.
inline GDBusConnection* desktop_bus() {
  return g_dbus_connection_new_for_address_sync(
      rig()->bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The desktop asks once whether programs may take screenshots; the answer is
// kept in the portal's permission store, where tests that do not answer the
// question themselves put it beforehand.
inline std::expected<void, std::string> allow_screenshots(GDBusConnection* bus) {
  static const gchar* const allowed[] = {"yes", nullptr};
  GError* error = nullptr;
  GVariant* stored = g_dbus_connection_call_sync(
      bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
      "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
      g_variant_new("(sbss^as)", "screenshot", TRUE, "screenshot", "", allowed), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (stored == nullptr) return std::unexpected(error_text(error));
  g_variant_unref(stored);
  return {};
}

class DesktopRigEnvironment : public ::testing::Environment {
 public:
  explicit DesktopRigEnvironment(DesktopKind kind) : kind_(kind) {}
  void SetUp() override {
    session_ = std::make_unique<PrivateDesktopSession>(kind_);
    ASSERT_TRUE(session_->ok()) << session_->log();
    std::printf("the desktop was up in %.1f s\n", session_->start_seconds());
    rig() = session_.get();
    GDBusConnection* bus = desktop_bus();
    ASSERT_NE(bus, nullptr);
    const auto allowed = allow_screenshots(bus);
    g_object_unref(bus);
    ASSERT_TRUE(allowed.has_value()) << allowed.error();
  }
  void TearDown() override {
    rig() = nullptr;
    session_.reset();
  }

 private:
  DesktopKind kind_;
  std::unique_ptr<PrivateDesktopSession> session_;
};

// gnome-shell lets only a few callers take screenshots, known by the names they
// own; the test owns the name of GNOME's own screenshot tool.
inline std::expected<RgbaImage, std::string> gnome_shell_screenshot(GDBusConnection* bus, const std::string& file) {
  GError* error = nullptr;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.gnome.Screenshot", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (owned == nullptr) return std::unexpected(error_text(error));
  g_variant_unref(owned);
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", "Screenshot",
      g_variant_new("(bbs)", FALSE, FALSE, file.c_str()), G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 20000,
      nullptr, &error);
  if (answer == nullptr) return std::unexpected(error_text(error));
  gboolean success = FALSE;
  g_variant_get(answer, "(bs)", &success, nullptr);
  g_variant_unref(answer);
  if (!success) return std::unexpected(std::string("gnome-shell took no screenshot"));
  const std::string png = zarn::test::slurp(file);
  return zarn::image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

// KWin writes the raw picture into a pipe after it answers.
inline std::expected<RgbaImage, std::string> kwin_screenshot(GDBusConnection* bus) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 20000, fds, nullptr,
      nullptr, &error);
  g_object_unref(fds);
  if (answer == nullptr) {
    close(ends[0]);
    return std::unexpected(error_text(error));
  }
  GVariant* results = g_variant_get_child_value(answer, 0);
  guint32 width = 0, height = 0, stride = 0, format = 0;
  g_variant_lookup(results, "width", "u", &width);
  g_variant_lookup(results, "height", "u", &height);
  g_variant_lookup(results, "stride", "u", &stride);
  g_variant_lookup(results, "format", "u", &format);
  g_variant_unref(results);
  g_variant_unref(answer);
  std::string raw;
  char chunk[65536];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) raw.append(chunk, static_cast<std::size_t>(n));
  close(ends[0]);
  // QImage's 32-bit formats (RGB32, ARGB32 and its premultiplied form) are
  // 0xAARRGGBB words, little-endian here.
  if (format < 4 || format > 6 || raw.size() < std::size_t{stride} * height)
    return std::unexpected("KWin sent " + std::to_string(raw.size()) + " bytes of format " + std::to_string(format));
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&raw[std::size_t{y} * stride + x * 4]);
      std::uint8_t* q = &image.pixels[(std::size_t{y} * width + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  return image;
}

inline std::expected<RgbaImage, std::string> desktop_screenshot(GDBusConnection* bus, const fs::path& folder) {
  static int count = 0;
  if (rig()->kind() == DesktopKind::Gnome)
    return gnome_shell_screenshot(bus, (folder / ("reference" + std::to_string(++count) + ".png")).string());
  return kwin_screenshot(bus);
}

// Pixels of `picture` unlike the part of `screen` at (x0, y0), opacity left aside.
inline std::size_t pixels_unlike(const RgbaImage& picture, const RgbaImage& screen, std::uint32_t x0,
                                 std::uint32_t y0) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 4];
      const std::uint8_t* s = &screen.pixels[(std::size_t{y0 + y} * screen.width + x0 + x) * 4];
      if (p[0] != s[0] || p[1] != s[1] || p[2] != s[2]) ++wrong;
    }
  return wrong;
}

// Where `picture` and `screen` differ, for a failure's message.
inline std::string unlike_area(const RgbaImage& picture, const RgbaImage& screen) {
  std::uint32_t left = picture.width, top = picture.height, right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 4];
      const std::uint8_t* s = &screen.pixels[(std::size_t{y} * screen.width + x) * 4];
      if (p[0] == s[0] && p[1] == s[1] && p[2] == s[2]) continue;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
  if (right < left) return "nowhere";
  return "from (" + std::to_string(left) + ", " + std::to_string(top) + ") to (" + std::to_string(right) + ", " +
         std::to_string(bottom) + ")";
}

// The screen once it has stopped changing (windows closing fade out): two
// screenshots in a row alike.
inline std::optional<RgbaImage> still_screen(GDBusConnection* bus, const fs::path& folder) {
  std::optional<RgbaImage> last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto shot = desktop_screenshot(bus, folder);
    EXPECT_TRUE(shot.has_value()) << shot.error();
    if (!shot) return std::nullopt;
    if (last && last->width == shot->width && last->height == shot->height && pixels_unlike(*shot, *last, 0, 0) == 0)
      return std::move(*shot);
    last = std::move(*shot);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ADD_FAILURE() << "the screen never stood still";
  return std::nullopt;
}

// A whole-screen capture (started by `capture`, which returns its picture)
// against the desktop's own screenshot of the same moment. A screen that
// changed meanwhile (the top bar's clock turning a minute) is tried again.
template <typename Capture>
void expect_shows_still_screen(GDBusConnection* bus, Desktop& desk, Capture capture) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(desk.ctl({"call", "dismiss_notice"}).code, 0);
    const auto before = still_screen(bus, desk.root());
    ASSERT_TRUE(before.has_value());
    const std::optional<RgbaImage> picture = capture();
    ASSERT_TRUE(picture.has_value());
    const auto after = still_screen(bus, desk.root());
    ASSERT_TRUE(after.has_value());
    if (pixels_unlike(*after, *before, 0, 0) != 0) continue;
    ASSERT_EQ(picture->width, before->width);
    ASSERT_EQ(picture->height, before->height);
    EXPECT_EQ(pixels_unlike(*picture, *before, 0, 0), 0u) << unlike_area(*picture, *before);
    return;
  }
  ADD_FAILURE() << "the screen kept changing";
}

inline std::optional<RgbaImage> decoded(const std::string& png) {
  auto picture = zarn::image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_TRUE(picture.has_value()) << picture.error();
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

// The picture of a capture that put it on the clipboard (signed out).
inline std::optional<RgbaImage> clipboard_picture_of_capture(Desktop& desk) {
  nlohmann::json view;
  const bool answered = eventually([&] {
    view = desk.view();
    return !view["notice"].is_null();
  });
  EXPECT_TRUE(answered) << desk.program_errors();
  if (!answered) return std::nullopt;
  EXPECT_EQ(view["notice"], (nlohmann::json{{"kind", "info"}, {"text", picture_on_clipboard_notice}}))
      << desk.program_errors();
  return decoded(desk.clipboard("image/png"));
}

}  // namespace zarn::flows_test
