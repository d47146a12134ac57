// The real program's other ways to capture: the text of an area to the
// clipboard, a countdown before the grab, and one window with one click.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop.h"
#include "rendered_text.h"
#include "screen_pixels.h"

namespace {

using namespace zarn::flows_test;
using namespace std::chrono_literals;

const std::string shown_text =
    "Could not connect to the build server.\n"
    "Check that the address is right and try again.";

// Paints the whole screen light with the text at (600, 300), 13 px high.
bool paint_text_screen(Desktop& desk) {
  const zarn::test::TextPicture picture{
      .width = screen_width, .height = screen_height, .pixels = 13, .blocks = {{600, 300, shown_text}}};
  const auto pixels = zarn::test::render_text(picture, desk.root());
  if (pixels.empty()) return false;
  zarn::test::paint_root(desk.display(), screen_width, screen_height, [&](int x, int y) {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * screen_width + x) * 4];
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  });
  return true;
}

json notice_after(Desktop& desk, const std::function<void()>& act) {
  act();
  json notice;
  eventually([&] {
    const json view = desk.view();
    notice = view.is_object() ? view["notice"] : json();
    return !notice.is_null();
  });
  return notice;
}

TEST(CaptureModes, TextOfADraggedAreaGoesToTheClipboardAndAnEmptyAreaSaysSo) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(paint_text_screen(desk));
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  const json copied = notice_after(desk, [&] {
    ASSERT_EQ(desk.run({ZARN_PROGRAM, "--text"}).code, 0);
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    ASSERT_TRUE(desk.xdotool("mousemove 580 285 mousedown 1 mousemove 1000 345 mouseup 1"));
  });
  EXPECT_EQ(copied, (json{{"kind", "info"}, {"text", "Text copied."}})) << desk.program_errors();
  const std::string clipboard = desk.clipboard();
  EXPECT_LE(zarn::test::character_error_rate(shown_text, clipboard), 0.02) << clipboard;
  // Nothing was uploaded or kept, and the window stays out of sight.
  EXPECT_TRUE(desk.view()["history"].empty());
  EXPECT_FALSE(desk.main_visible());

  const json empty = notice_after(desk, [&] {
    ASSERT_EQ(desk.ctl({"call", "copy_text"}).code, 0);
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    ASSERT_TRUE(desk.xdotool("mousemove 100 600 mousedown 1 mousemove 400 800 mouseup 1"));
  });
  EXPECT_EQ(empty, (json{{"kind", "info"}, {"text", "No text was found in that area."}}));
  EXPECT_EQ(desk.clipboard(), clipboard);
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(CaptureModes, ADelayedWholeScreenShowsTheScreenAfterTheCountdownWithoutTheCountdown) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(desk.run({ZARN_PROGRAM, "--delay", "2", "--full"}).code, 0);
  EXPECT_TRUE(eventually([&] { return desk.window_open("countdown"); })) << desk.program_errors();
  // The screen changes while the countdown runs: the picture is the later one.
  std::this_thread::sleep_until(asked + 1s);
  const zarn::test::Pattern later = [](int x, int y) { return zarn::test::scrambled(x, y, 0x1a7e); };
  zarn::test::paint_root(desk.display(), screen_width, screen_height, later);
  // The countdown is on the screen, in the monitor's top right corner.
  EXPECT_TRUE(eventually([&] {
    const auto screen = zarn::test::read_screen(desk.display(), screen_width, screen_height);
    const int x = screen_width - 16 - 60, y = 16 + 28;
    return screen[static_cast<std::size_t>(y) * screen_width + x] != later(x, y);
  }));

  json notice;
  ASSERT_TRUE(eventually([&] {
    notice = desk.view()["notice"];
    return !notice.is_null();
  })) << desk.program_errors();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(notice["text"],
            "Sign in to get a link you can share. The screenshot is on your clipboard, ready to paste.");
  EXPECT_FALSE(desk.window_open("countdown"));
  // Every pixel is the later screen's, the countdown's corner too.
  expect_shows_pattern(desk.clipboard("image/png"), 0, 0, screen_width, screen_height, later);
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(CaptureModes, EscapeOrASecondRequestCancelsTheCountdown) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  for (const char* how : {"Escape", "second request"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(desk.run({ZARN_PROGRAM, "--full", "--delay=10"}).code, 0);
    ASSERT_TRUE(eventually([&] { return desk.window_open("countdown"); })) << desk.program_errors();
    if (std::string(how) == "Escape") {
      ASSERT_TRUE(desk.xdotool("key Escape"));
    } else {
      ASSERT_EQ(desk.run({ZARN_PROGRAM, "--area"}).code, 0);
    }
    EXPECT_TRUE(eventually([&] { return !desk.window_open("countdown"); }));
    EXPECT_TRUE(desk.view()["notice"].is_null());
    EXPECT_EQ(desk.clipboard("image/png"), "");
    EXPECT_EQ(desk.selection_windows(), 0);
    // The capture is over: the next request opens a selection at once.
    ASSERT_EQ(desk.run({ZARN_PROGRAM, "--area"}).code, 0);
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    ASSERT_TRUE(desk.xdotool("key Escape"));
    ASSERT_TRUE(eventually([&] { return desk.selection_windows() == 0; }));
  }
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
