// A capture shortcut held down: X turns the hotkey's passive grab into an
// active one until the keys are released, and the selection window must still
// open and take the drag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop.h"
#include "screen_pixels.h"

namespace {

using namespace zarn::flows_test;

TEST(HeldShortcut, HoldingTheAreaShortcutPastASecondStillSelectsAnArea) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  ASSERT_TRUE(desk.xdotool("keydown alt+shift+s"));
  ASSERT_TRUE(eventually([&] { return desk.selection_windows() == 1; })) << desk.program_errors();
  // Held for longer than the selection window waits for its grabs.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  ASSERT_TRUE(desk.xdotool("keyup s keyup shift keyup alt"));
  EXPECT_EQ(desk.selection_windows(), 1);
  EXPECT_TRUE(desk.view()["notice"].is_null()) << desk.view()["notice"].dump();

  ASSERT_TRUE(desk.xdotool("mousemove 100 100 mousedown 1 mousemove 300 200 mouseup 1"));
  json shown;
  ASSERT_TRUE(eventually([&] {
    shown = desk.view();
    return !shown["notice"].is_null();
  })) << desk.program_errors();
  EXPECT_EQ(shown["notice"]["text"],
            "Sign in to get a link you can share. The screenshot is on your clipboard, ready to paste.");
  expect_shows_pattern(desk.clipboard("image/png"), 100, 100, 200, 100);
}

}  // namespace
