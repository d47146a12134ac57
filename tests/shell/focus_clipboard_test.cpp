// The clipboard where the compositor offers no data-control and takes the
// clipboard only from a focused program, against a headless sway of the
// test's own: the link and the picture wait in a window of their own until it
// gets focus, and are then read back with wl-paste as any program would.
#include "clipboard/focus_clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "private_sway.h"
#include "read_with.h"
#include "shell/main_thread.h"
#include "virtual_keyboard.h"

namespace zarn::linux_clipboard {
namespace {

using Clock = std::chrono::steady_clock;
using test::read_with;

constexpr const char* link = "https://zarn.example/s/Ab3";

// Runs the event loop until `done` holds or 5 s have passed.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

int shown_windows() {
  GList* windows = gtk_window_list_toplevels();
  int shown = 0;
  for (GList* item = windows; item != nullptr; item = item->next)
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) ++shown;
  g_list_free(windows);
  return shown;
}

class FocusClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sway_.ok()) << sway_.log();
    setenv("GDK_BACKEND", "wayland", 1);
    setenv("XDG_RUNTIME_DIR", sway_.folder().c_str(), 0);
    linux_shell::adopt_main_thread();
    // Headless, the seat has no keyboard, so nothing could take focus.
    keyboard_.emplace();
    ASSERT_TRUE(keyboard_->ok()) << "no virtual keyboard";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the toolkit could not reach the compositor";
  }

  // Writes on a thread of its own, as the capture flows do, while this one
  // runs the event loop.
  template <class Write>
  std::expected<void, std::string> written_by_flow(Write write) {
    auto result = std::async(std::launch::async, write);
    EXPECT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }

  std::string paste(const char* type = "text/plain") { return read_with({"/usr/bin/wl-paste", "-n", "-t", type}); }

  test::PrivateSway sway_;
  std::optional<test::VirtualKeyboard> keyboard_;
  FocusClipboard clipboard_;
};

TEST_F(FocusClipboardTest, WithoutFocusAWindowOfItsOwnCopiesOnceTheDesktopFocusesIt) {
  ASSERT_EQ(shown_windows(), 0);
  const auto start = Clock::now();
  ASSERT_TRUE(written_by_flow([&] { return clipboard_.write_text(link); }).has_value());
  std::fprintf(
      stderr, "copied through a focused window in %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  EXPECT_EQ(paste(), link);
  EXPECT_TRUE(pump_until([] { return shown_windows() == 0; })) << "the window stayed";

  const platform::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  ASSERT_TRUE(written_by_flow([&] { return clipboard_.write_image(image); }).has_value());
  EXPECT_EQ(paste("image/png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(FocusClipboardTest, WhereNewWindowsAreNotFocusedTheLinkWaitsForAClick) {
  // Opened on a workspace out of sight, and only marked when it asks for focus.
  ASSERT_TRUE(sway_.command("'assign [title=\"^Screen ZARN$\"] workspace 9'"));
  ASSERT_TRUE(sway_.command("focus_on_window_activation urgent"));
  const auto written = written_by_flow([&] { return clipboard_.write_text(link); });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), copy_waits_for_click);
  EXPECT_EQ(shown_windows(), 1);
  EXPECT_NE(paste(), link);

  // What a click does: the window gets focus.
  ASSERT_TRUE(sway_.command("'[title=\"^Screen ZARN$\"] focus'"));
  EXPECT_TRUE(pump_until([] { return shown_windows() == 0; })) << "the window stayed";
  EXPECT_EQ(paste(), link);
}

TEST_F(FocusClipboardTest, WithAWindowOfTheProgramFocusedItCopiesAtOnce) {
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main_window), "main");
  gtk_widget_show_all(main_window);
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(main_window)) != FALSE; }));
  ASSERT_TRUE(written_by_flow([&] { return clipboard_.write_text(link); }).has_value());
  EXPECT_EQ(shown_windows(), 1) << "a second window opened";
  EXPECT_EQ(paste(), link);
  gtk_widget_destroy(main_window);
}

}  // namespace
}  // namespace zarn::linux_clipboard
