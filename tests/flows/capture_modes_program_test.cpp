// The real program's other ways to capture: the text of an area to the
// clipboard, a countdown before the grab, and one window with one click.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "desktop.h"
#include "rendered_text.h"
#include "screen_pixels.h"

namespace {

using namespace zarn::flows_test;
using namespace std::chrono_literals;

// Both the text painted on the screen and the text expected on the clipboard, so the two cannot
// drift apart.
const std::string shown_text =
    "Could not connect to the build server.\n"
    "Check that the address is right and try again.";

// Paints the whole screen light with the text at (600, 300), 13 px high.
bool paint_text_screen(Desktop& desk) {
  // The picture is as large as the screen, so the lookup below has a pixel for every screen
  // position.
  const zarn::test::TextPicture picture{
      .width = screen_width, .height = screen_height, .pixels = 13, .blocks = {{600, 300, shown_text}}};
  const auto pixels = zarn::test::render_text(picture, desk.root());
  if (pixels.empty()) return false;
  zarn::test::paint_root(desk.display(), screen_width, screen_height, [&](int x, int y) {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * screen_width + x) * 4];
    // The third byte becomes the top colour byte and the first the lowest: bytes 1, 2, 3 give
    // 0x030201. The fourth byte is dropped.
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  });
  return true;
}

// Runs the action, then polls the view and returns the first notice it finds, or null when none
// came in time, which the caller's comparison then reports. A notice from an earlier step must be
// gone once the action returns, or it would be taken for the new one. An ASSERT that fails inside
// the action leaves only the action, so the polling still runs.
json notice_after(Desktop& desk, const std::function<void()>& act) {
  act();
  json notice;
  eventually([&] {
    const json view = desk.view();
    // An answer that is no object counts as no notice yet, so the polling goes on.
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
    // The drag covers 420 x 60 pixels and starts 20 left of and 15 above the text's corner at
    // (600, 300), so both lines fit inside.
    ASSERT_TRUE(desk.xdotool("mousemove 580 285 mousedown 1 mousemove 1000 345 mouseup 1"));
  });
  EXPECT_EQ(copied, (json{{"kind", "info"}, {"text", "Text copied."}})) << desk.program_errors();
  const std::string clipboard = desk.clipboard();
  // Leaves room for a slip in recognition: over the 85 characters painted, newline included, one
  // error is about 0.012 and passes, two are about 0.024 and fail.
  EXPECT_LE(zarn::test::character_error_rate(shown_text, clipboard), 0.02) << clipboard;
  // Nothing was uploaded or kept, and the window stays out of sight.
  EXPECT_TRUE(desk.view()["history"].empty());
  EXPECT_FALSE(desk.main_visible());

  const json empty = notice_after(desk, [&] {
    ASSERT_EQ(desk.ctl({"call", "copy_text"}).code, 0);
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    // An area well away from the text, asked for through the page's call instead of the command
    // line.
    ASSERT_TRUE(desk.xdotool("mousemove 100 600 mousedown 1 mousemove 400 800 mouseup 1"));
  });
  EXPECT_EQ(empty, (json{{"kind", "info"}, {"text", "No text was found in that area."}}));
  // Finding no text must leave the clipboard as it was, with the text of the first capture.
  EXPECT_EQ(desk.clipboard(), clipboard);
  EXPECT_EQ(desk.program_errors(), "");
}

// The one top-level window of xmessage, with its border: the frame that a
// window manager would draw is the border here, since the test desktop has none.
std::optional<std::array<int, 4>> message_frame(Display* display) {
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  std::optional<std::array<int, 4>> frame;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return frame;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    XWindowAttributes a{};
    // A window without a class hint is skipped; it has no strings to free.
    if (XGetClassHint(display, children[i], &hint) == 0) continue;
    const bool message = std::string(hint.res_class) == "Xmessage";
    // Xlib allocated both strings and the caller has to free them, so the class is compared first.
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (message && XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable)
      frame = std::array{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
  }
  if (children != nullptr) XFree(children);
  return frame;
}

TEST(CaptureModes, AClickInTheSelectionTakesTheWindowUnderItsFrameAndAll) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  const fs::path out = desk.root() / "xmessage.out";
  const pid_t message =
      zarn::test::spawn({"xmessage", "-geometry", "+700+300", "-bw", "4", "The build has finished."}, out, out);
  ASSERT_GT(message, 0);
  std::optional<std::array<int, 4>> frame;
  // The window appears some time after the spawn, so the search is repeated until it is mapped and
  // viewable.
  ASSERT_TRUE(eventually([&] { return (frame = message_frame(desk.display())).has_value(); }));
  const auto [x, y, width, height] = *frame;
  EXPECT_EQ(x, 700);
  EXPECT_EQ(y, 300);
  // Read before the selection opens, so that it holds the plain screen the capture is compared
  // with.
  const auto before = zarn::test::read_screen(desk.display(), screen_width, screen_height);

  ASSERT_EQ(desk.run({ZARN_PROGRAM, "--area"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  // A press and release at the frame's centre without a drag, which has to select the window and
  // not an area.
  ASSERT_TRUE(
      desk.xdotool("mousemove " + std::to_string(x + width / 2) + " " + std::to_string(y + height / 2) + " click 1"));
  ASSERT_TRUE(eventually([&] { return !desk.view()["notice"].is_null(); })) << desk.program_errors();
  ::kill(message, SIGTERM);
  ::waitpid(message, nullptr, 0);
  // The snapshot is indexed by screen position, and the mask keeps its 24 colour bits. It still
  // shows the message window, which is closed by now.
  expect_shows_pattern(desk.clipboard("image/png"), x, y, width, height, [&](int px, int py) {
    return before[static_cast<std::size_t>(py) * screen_width + px] & 0xffffff;
  });
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(CaptureModes, ADelayedWholeScreenShowsTheScreenAfterTheCountdownWithoutTheCountdown) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  // Taken before the request is sent, so a full countdown can never measure less than three
  // seconds below.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(desk.run({ZARN_PROGRAM, "--delay", "3", "--full"}).code, 0);
  EXPECT_TRUE(eventually([&] { return desk.window_open("countdown"); })) << desk.program_errors();
  // The screen changes while the countdown runs: the picture is the later one.
  // Three seconds leave a busy machine time to show the countdown first.
  std::this_thread::sleep_until(asked + 1s);
  // A pattern of its own, so that a picture grabbed before the repaint would not match it.
  const zarn::test::Pattern later = [](int x, int y) { return zarn::test::scrambled(x, y, 0x1a7e); };
  zarn::test::paint_root(desk.display(), screen_width, screen_height, later);
  // The countdown is on the screen, in the monitor's top right corner.
  EXPECT_TRUE(eventually([&] {
    const auto screen = zarn::test::read_screen(desk.display(), screen_width, screen_height);
    // A point 76 pixels from the right edge and 44 from the top. A colour other than the pattern's
    // there means the countdown's window covers it.
    const int x = screen_width - 16 - 60, y = 16 + 28;
    return screen[static_cast<std::size_t>(y) * screen_width + x] != later(x, y);
  }));

  json notice;
  ASSERT_TRUE(eventually([&] {
    notice = desk.view()["notice"];
    return !notice.is_null();
  })) << desk.program_errors();
  // Only a lower bound: a slow machine may take longer, but a notice before three seconds means
  // the countdown was cut short.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 3s);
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
  // Both ways run in the same program, so the second pass also shows that the first left nothing
  // behind.
  for (const char* how : {"Escape", "second request"}) {
    SCOPED_TRACE(how);
    // The options come in the other order and with an equals sign here, so both spellings of the
    // delay are covered.
    ASSERT_EQ(desk.run({ZARN_PROGRAM, "--full", "--delay=10"}).code, 0);
    ASSERT_TRUE(eventually([&] { return desk.window_open("countdown"); })) << desk.program_errors();
    if (std::string(how) == "Escape") {
      ASSERT_TRUE(desk.xdotool("key Escape"));
    } else {
      // This request only ends the countdown and opens no selection of its own, which the window
      // count below confirms.
      ASSERT_EQ(desk.run({ZARN_PROGRAM, "--area"}).code, 0);
    }
    EXPECT_TRUE(eventually([&] { return !desk.window_open("countdown"); }));
    EXPECT_TRUE(desk.view()["notice"].is_null());
    // Empty means no picture was put there, so the grab did not happen.
    EXPECT_EQ(desk.clipboard("image/png"), "");
    EXPECT_EQ(desk.selection_windows(), 0);
    // The capture is over: the next request opens a selection at once.
    ASSERT_EQ(desk.run({ZARN_PROGRAM, "--area"}).code, 0);
    ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
    // Closes the selection again; one left open would upset the next pass, which expects to find
    // none.
    ASSERT_TRUE(desk.xdotool("key Escape"));
    ASSERT_TRUE(eventually([&] { return desk.selection_windows() == 0; }));
  }
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
