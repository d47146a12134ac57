// The real program in a Wayland session: a headless sway of the test's own
// with two outputs (scales 1 and 2) showing known pictures, no X server, the
// tray host's watcher on the session bus. Driven as a user is: a key bound in
// the compositor to the program's command line, a virtual pointer and
// keyboard, and the tray's menu over D-Bus; read back with wl-paste as any
// program would.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>

#include "image/png.h"
#include "shortcuts_backend.h"
#include "status_notifier_watcher.h"
#include "virtual_keyboard.h"
#include "virtual_pointer.h"
#include "wayland/output_grab.h"
// After the headers above: Xlib, which the desktop includes, defines names they use.
#include "desktop.h"
#include "shown_outputs.h"

namespace {

using namespace zarn::flows_test;
using zarn::test::shown;
using zarn::test::ShownOutput;

// The layout in logical pixels: 640 + 400 wide, 480 high.
constexpr std::uint32_t layout_width = 1040, layout_height = 480;
constexpr std::uint32_t print_key = 99;  // Linux input code of Print (SysRq)
constexpr std::uint32_t escape_key = 1;

const std::string picture_on_clipboard_notice =
    "Sign in to get a link you can share. The screenshot is on your clipboard, ready to paste.";

// A headless output draws the pointer into its own pictures, which the
// compositor hands out as they are: checks leave out a square of logical
// pixels around the pointer's hot spot, mostly down and right of it.
constexpr int pointer_room = 50, pointer_shadow = 8;
bool under_pointer(int x, int y, int pointer_x, int pointer_y) {
  return x >= pointer_x - pointer_shadow && x < pointer_x + pointer_room && y >= pointer_y - pointer_shadow &&
         y < pointer_y + pointer_room;
}

std::uint32_t pattern_at(const std::vector<std::uint8_t>& pattern, const ShownOutput& output, int x, int y) {
  const std::uint8_t* p = &pattern[(static_cast<std::size_t>(y) * output.width + x) * 4];
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
}

// 0xRRGGBB of a decoded picture's pixel, or a value no pattern has when it is
// not opaque.
std::uint32_t picture_at(const zarn::platform::RgbaImage& picture, int x, int y) {
  const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
  if (p[3] != 255) return 0xff000000u;
  return static_cast<std::uint32_t>((p[0] << 16) | (p[1] << 8) | p[2]);
}

class WaylandProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    patterns_ = zarn::test::sway_showing_patterns(sway_);
    ASSERT_EQ(patterns_.size(), std::size(shown));
    desk_.emplace(Session::Wayland);
    ASSERT_TRUE(desk_->ok());
    // Before the program: the indicator looks for a host as it starts.
    watcher_.emplace(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(watcher_->ready());
    before_program();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk_->start_program()) << desk_->program_errors() << sway_.log();
    ASSERT_EQ(desk_->view()["account"]["state"], "signedOut");
  }

  virtual void before_program() {}

  // The main window out of the way, so that the outputs show the patterns alone
  // again, and only then a pointer, whose picture would spoil that wait.
  void clear_screen_and_add_pointer() {
    ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
    ASSERT_TRUE(eventually([&] {
      return outputs_differing_from_patterns() == std::vector<std::size_t>{0, 0};
    })) << "the outputs never showed the patterns alone again";
    pointer_.emplace(layout_width, layout_height);
    ASSERT_TRUE(pointer_->ok()) << "no virtual pointer";
  }

  // As a user binds it in sway's config. sway runs the command as its own
  // user, with the environment a session would have given it.
  void bind_key(const std::string& key, const std::string& option) {
    const fs::path script = sway_.folder() / ("screen-zarn" + option);
    std::ofstream(script) << "#!/bin/sh\nexec env DBUS_SESSION_BUS_ADDRESS='" << std::getenv("DBUS_SESSION_BUS_ADDRESS")
                          << "' '" << ZARN_PROGRAM << "' " << option << "\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(sway_.command("bindsym " + key + " exec " + script.string()));
  }

  // For each output left to right, how many of its pixels differ from its
  // pattern as the compositor shows it now.
  std::vector<std::size_t> outputs_differing_from_patterns() {
    auto grabbed = zarn::platform::wayland::grab_outputs(zarn::platform::wayland::Pointer::Left);
    if (!grabbed || grabbed->size() != patterns_.size()) return {};
    std::sort(grabbed->begin(), grabbed->end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    std::vector<std::size_t> wrong;
    for (std::size_t i = 0; i < patterns_.size(); ++i)
      wrong.push_back(zarn::test::wrong_pixels((*grabbed)[i].bitmap, patterns_[i]));
    return wrong;
  }

  // The selection dims every output: almost no pixel keeps its colour.
  bool selection_shown() {
    const std::vector<std::size_t> wrong = outputs_differing_from_patterns();
    if (wrong.size() != std::size(shown)) return false;
    for (std::size_t i = 0; i < wrong.size(); ++i) {
      const std::size_t pixels = static_cast<std::size_t>(shown[i].width) * shown[i].height;
      if (wrong[i] < pixels * 99 / 100) return false;
    }
    return true;
  }

  // Waits for the signed-out answer to a capture and returns the picture it
  // put on the clipboard.
  std::optional<zarn::platform::RgbaImage> captured_picture() {
    json view;
    const bool answered = eventually([&] {
      view = desk_->view();
      return !view["notice"].is_null();
    });
    EXPECT_TRUE(answered) << desk_->program_errors();
    if (!answered) return std::nullopt;
    EXPECT_EQ(view["notice"], (json{{"kind", "info"}, {"text", picture_on_clipboard_notice}}));
    EXPECT_TRUE(view["history"].empty());
    EXPECT_TRUE(eventually([&] { return desk_->main_visible(); }));
    const std::string png = desk_->clipboard("image/png");
    auto picture =
        zarn::image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    EXPECT_TRUE(picture.has_value()) << picture.error();
    if (!picture) return std::nullopt;
    return std::move(*picture);
  }

  zarn::test::PrivateSway sway_;
  std::vector<std::vector<std::uint8_t>> patterns_;
  std::optional<Desktop> desk_;
  std::optional<StatusNotifierWatcher> watcher_;
  std::optional<zarn::test::VirtualPointer> pointer_;
};

// The composed layout is drawn at scale 2: the first output's pixels each
// become 2 x 2, the second's stay as they are; below the shorter output, black.
std::uint32_t layout_at(const std::vector<std::vector<std::uint8_t>>& patterns, int x, int y) {
  const bool second = x >= 1280;
  const ShownOutput& output = shown[second ? 1 : 0];
  const int px = second ? x - 1280 : x / 2, py = second ? y : y / 2;
  if (py >= output.height) return 0;
  return pattern_at(patterns[second ? 1 : 0], output, px, py);
}

TEST_F(WaylandProgram, TheAreaKeyOfTheCompositorAndADragAcrossOutputsPutThatAreaOnTheClipboardAtTheLargestScale) {
  clear_screen_and_add_pointer();
  // Where the drag starts: the pointer is drawn there in the frozen picture.
  constexpr int from_x = 100, from_y = 100, to_x = 700, to_y = 200;
  pointer_->move_to(from_x, from_y);

  // The program cannot take keys for itself here, and says so: the key is the
  // compositor's, and the command it runs hands the request to the running
  // program.
  // (Once the portal has said it binds no keys.)
  EXPECT_TRUE(eventually([&] { return desk_->view()["areaShortcutOk"] == false; }));
  bind_key("Print", "--area");
  zarn::test::VirtualKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok());
  keyboard.tap(print_key);
  ASSERT_TRUE(eventually([&] { return selection_shown(); })) << desk_->program_errors() << sway_.log();

  pointer_->move_to(from_x, from_y);
  pointer_->press(zarn::test::VirtualPointer::left_button);
  for (int step = 1; step <= 4; ++step)
    pointer_->move_to(from_x + (to_x - from_x) * step / 4, from_y + (to_y - from_y) * step / 4);
  pointer_->release(zarn::test::VirtualPointer::left_button);

  const auto picture = captured_picture();
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, static_cast<std::uint32_t>((to_x - from_x) * 2));
  ASSERT_EQ(picture->height, static_cast<std::uint32_t>((to_y - from_y) * 2));
  std::size_t wrong = 0, compared = 0;
  for (int y = 0; y < static_cast<int>(picture->height); ++y)
    for (int x = 0; x < static_cast<int>(picture->width); ++x) {
      const int layout_x = from_x * 2 + x, layout_y = from_y * 2 + y;
      if (under_pointer(layout_x / 2, layout_y / 2, from_x, from_y)) continue;
      ++compared;
      if (picture_at(*picture, x, y) != layout_at(patterns_, layout_x, layout_y)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u) << "of " << compared;
  EXPECT_EQ(desk_->program_errors(), "");
}

TEST_F(WaylandProgram, TheWholeScreenIsTheOutputUnderThePointerInItsPhysicalPixels) {
  clear_screen_and_add_pointer();
  const ShownOutput& output = shown[1];
  ASSERT_EQ(output.scale, 2);
  constexpr int pointer_x = 50, pointer_y = 50;  // logical pixels of the output
  pointer_->move_to(static_cast<std::uint32_t>(output.x + pointer_x), pointer_y);

  const Result request = desk_->run({ZARN_PROGRAM, "--full"});
  ASSERT_EQ(request.code, 0) << request.err;

  const auto picture = captured_picture();
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, static_cast<std::uint32_t>(output.width));
  ASSERT_EQ(picture->height, static_cast<std::uint32_t>(output.height));
  std::size_t wrong = 0;
  for (int y = 0; y < output.height; ++y)
    for (int x = 0; x < output.width; ++x) {
      if (under_pointer(x / output.scale, y / output.scale, pointer_x, pointer_y)) continue;
      if (picture_at(*picture, x, y) != pattern_at(patterns_[1], output, x, y)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(desk_->program_errors(), "");
}

// --- The tray, as a StatusNotifierItem host sees it ---

// A method's answer on the test bus, or null (with the error added to the
// test's failures).
GVariant* call(GDBusConnection* bus, const NotifierItem& at, const std::string& object, const char* interface,
               const char* method, GVariant* parameters, const char* answer_type) {
  GError* error = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, at.bus_name.c_str(), object.c_str(), interface, method, parameters,
                                  G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_EQ(error, nullptr) << method << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return answer;
}

// A string property of the item, as a host reads it.
std::string item_text(GDBusConnection* bus, const NotifierItem& item, const char* property) {
  GVariant* answer = call(bus, item, item.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
  if (answer == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  std::string text =
      g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(value, nullptr)
          : "(not a string: " + std::string(g_variant_get_type_string(value)) + ")";
  g_variant_unref(value);
  g_variant_unref(answer);
  return text;
}

struct ShownMenuEntry {
  int id = 0;
  std::string text;  // "-" for a separator
  bool operator==(const ShownMenuEntry&) const = default;
};

// The top level of the item's menu as the host would draw it, hidden entries
// left out.
std::vector<ShownMenuEntry> menu_entries(GDBusConnection* bus, const NotifierItem& item, const std::string& menu) {
  GVariant* answer = call(bus, item, menu, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  std::vector<ShownMenuEntry> entries;
  if (answer == nullptr) return entries;
  GVariant* layout = g_variant_get_child_value(answer, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    gboolean visible = TRUE;
    g_variant_dict_lookup(&dict, "visible", "b", &visible);
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    g_variant_dict_lookup(&dict, "type", "&s", &type);
    g_variant_dict_lookup(&dict, "label", "&s", &label);
    if (visible) entries.push_back({id, g_strcmp0(type, "separator") == 0 ? "-" : (label != nullptr ? label : "")});
    g_variant_dict_clear(&dict);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(answer);
  return entries;
}

std::string owner_of(GDBusConnection* bus, const char* name) {
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                 G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(answer, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(answer);
  return text;
}

TEST_F(WaylandProgram, TheTrayIsAStatusNotifierItemWhoseMenuIsTheProgramsAndWorks) {
  ASSERT_TRUE(eventually([&] { return !watcher_->items().empty(); })) << desk_->program_errors();
  ASSERT_EQ(watcher_->items().size(), 1u);
  const NotifierItem item = watcher_->items().front();
  GDBusConnection* bus = watcher_->connection();
  EXPECT_EQ(item.bus_name, owner_of(bus, "app.zarn.screenzarn")) << "the item is not the program's";

  EXPECT_EQ(item_text(bus, item, "Id"), "main");
  EXPECT_EQ(item_text(bus, item, "Title"), "Screen ZARN");
  EXPECT_EQ(item_text(bus, item, "Status"), "Active");
  EXPECT_EQ(item_text(bus, item, "Category"), "ApplicationStatus");
  // The host loads the icon by name from the item's folder.
  const fs::path icon = fs::path(item_text(bus, item, "IconThemePath")) / (item_text(bus, item, "IconName") + ".png");
  EXPECT_EQ(slurp(icon).substr(0, 8), "\x89PNG\r\n\x1a\n") << icon;

  const std::string menu = item_text(bus, item, "Menu");
  ASSERT_TRUE(menu.starts_with("/")) << menu;
  const std::vector<std::string> wanted{
      "Capture an area",        "Capture and annotate",      "Capture the whole screen", "Record a video (7 seconds)",
      "Copy text from an area", "Whole screen in 5 seconds", "Show recent captures",     "-",
      "Quit Screen ZARN"};
  std::vector<std::string> from_program;
  for (const auto& entry : json::parse(desk_->ctl({"tray"}).out))
    from_program.push_back(entry.value("separator", false) ? "-" : entry.value("text", ""));
  EXPECT_EQ(from_program, wanted);
  std::vector<ShownMenuEntry> entries;
  std::vector<std::string> texts;
  ASSERT_TRUE(eventually([&] {
    entries = menu_entries(bus, item, menu);
    texts.clear();
    for (const auto& entry : entries) texts.push_back(entry.text);
    return texts == wanted;
  })) << ::testing::PrintToString(texts);

  // A click in the host's menu reaches the program: the recent captures show.
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  ASSERT_FALSE(desk_->main_visible());
  const ShownMenuEntry open = entries[6];
  ASSERT_EQ(open.text, "Show recent captures");
  GVariant* clicked = call(bus, item, menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", open.id, "clicked", g_variant_new_int32(0), 0u), "()");
  ASSERT_NE(clicked, nullptr);
  g_variant_unref(clicked);
  EXPECT_TRUE(eventually([&] { return desk_->main_visible(); }));
  EXPECT_EQ(desk_->program_errors(), "");
}

// A desktop that binds keys for programs through the portal (KDE Plasma, say):
// the test stands in for the desktop behind Debian's portal front end.
class WaylandProgramWithShortcutsPortal : public WaylandProgram {
 protected:
  void SetUp() override {
    zarn::hotkeys_test::write_portal_file(portals_);
    // The session bus, and so the portal it starts, is made in the fixture's set-up.
    setenv("XDG_DESKTOP_PORTAL_DIR", portals_.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "zarntest", 1);
    WaylandProgram::SetUp();
  }
  void TearDown() override {
    unsetenv("XDG_DESKTOP_PORTAL_DIR");
    unsetenv("XDG_CURRENT_DESKTOP");
    fs::remove_all(portals_);
  }
  void before_program() override {
    backend_.emplace(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(backend_->ready());
  }

  fs::path portals_ = fs::temp_directory_path() / ("zarn-portals-" + std::to_string(getpid()));
  std::optional<zarn::hotkeys_test::ShortcutsBackend> backend_;
};

TEST_F(WaylandProgramWithShortcutsPortal, TheProgramAsksForItsKeysAndTheDesktopsAreaKeyStartsTheSelection) {
  ASSERT_TRUE(eventually([&] { return !backend_->bindings().empty(); })) << desk_->program_errors();
  const auto binding = backend_->bindings().front();
  const std::vector<zarn::hotkeys_test::AskedShortcut> asked{
      {"area", "Capture an area", "ALT+SHIFT+s"},
      {"full", "Capture the whole screen", "ALT+SHIFT+f"},
      {"video", "Record a video", "ALT+SHIFT+v"},
      {"annotate", "Capture and annotate", "ALT+SHIFT+a"},
      {"print-screen", "Capture an area (Print Screen)", "Print"},
  };
  EXPECT_EQ(binding.shortcuts, asked);
  const json view = desk_->view();
  EXPECT_EQ(view["shortcutsBoundByDesktop"], false);
  EXPECT_EQ(view["areaShortcutOk"], true);
  EXPECT_EQ(view["printScreenOk"], true);

  // No pointer: the outputs then show the patterns exactly once the selection is gone.
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  const auto patterns_alone = [&] { return outputs_differing_from_patterns() == std::vector<std::size_t>{0, 0}; };
  ASSERT_TRUE(eventually(patterns_alone));
  zarn::test::VirtualKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok());
  backend_->press(binding.session, "area");
  ASSERT_TRUE(eventually([&] { return selection_shown(); })) << desk_->program_errors();
  // Until Escape reaches the selection; a key that comes as the surfaces map can be lost.
  EXPECT_TRUE(eventually([&] {
    keyboard.tap(escape_key);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return patterns_alone();
  })) << testing::PrintToString(outputs_differing_from_patterns());
  EXPECT_EQ(backend_->bindings().size(), 1u);
  EXPECT_EQ(desk_->program_errors(), "");
}

// Without a tray host (GNOME without its extension, say) the indicator waits
// for one: the library's fallback, an X11 status icon, cannot exist on
// Wayland and only complained on standard error at every start.
TEST(WaylandProgramWithoutTrayHost, StartsWithItsWindowAndNoComplaint) {
  zarn::test::PrivateSway sway;
  ASSERT_TRUE(sway.ok()) << sway.log();
  Desktop desk(Session::Wayland);
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  EXPECT_TRUE(eventually([&] { return desk.main_visible(); }));
  // The library gives up on a host within a few hundred milliseconds of the
  // start; nothing says when, so the check waits past that.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(desk.view()["account"]["state"], "signedOut");
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
