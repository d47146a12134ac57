// One program per session: later launches hand their request to the running
// program, which answers a capture the user cannot see with a desktop
// notification.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop.h"
#include "image/png.h"
#include "notification_service.h"

namespace {

using namespace zarn::flows_test;

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
  const std::string text = slurp(file);
  return {text.begin(), text.end()};
}

TEST(Instance, ALaterLaunchShowsTheRunningProgramsMainWindowAndEnds) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  ASSERT_FALSE(desk.main_visible());

  const Result later = desk.run({ZARN_PROGRAM});
  EXPECT_EQ(later.code, 0) << later.err;
  EXPECT_TRUE(eventually([&] { return desk.main_visible(); }));
  // Still the first program: its shortcuts are its own, not "in use".
  EXPECT_EQ(desk.view()["areaShortcutOk"], true);
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(Instance, ALaunchWithACaptureOptionStartsTheProgramHiddenAndOpensTheSelection) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(desk.start_program({"--area"})) << desk.program_errors();
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  EXPECT_FALSE(desk.main_visible());
  ASSERT_TRUE(desk.xdotool("key Escape"));
  ASSERT_TRUE(eventually([&] { return desk.selection_windows() == 0; }));
  // A cancel from a shortcut-like request leaves the program in the tray.
  EXPECT_FALSE(desk.main_visible());
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(Instance, AnAreaRequestCapturesInTheRunningProgramAndAHiddenWindowGetsANotification) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  NotificationService notifications(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(notifications.ready());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("hidden@zarn.test", "a notification"), "") << desk.program_errors();
  ASSERT_EQ(desk.ctl({"call", "set_open_after", json{{"open", false}}.dump()}).code, 0);
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  const Result request = desk.run({ZARN_PROGRAM, "--area"});
  ASSERT_EQ(request.code, 0) << request.err;
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool("mousemove 300 200 mousedown 1 mousemove 620 440 mouseup 1"));

  ASSERT_TRUE(eventually([&] { return notifications.shown().size() == 1; })) << desk.program_errors();
  json shown = desk.view();
  ASSERT_EQ(shown["history"].size(), 1u);
  EXPECT_EQ(desk.clipboard(), shown["history"][0]["url"].get<std::string>());
  const ShownNotification n = notifications.shown()[0];
  EXPECT_EQ(n.summary, "Screen ZARN");
  EXPECT_EQ(n.body, "Link copied. Paste it anywhere to share the screenshot.");
  EXPECT_EQ(n.desktop_entry, "app.zarn.screenzarn");
  ASSERT_TRUE(n.image_path.starts_with("file:///")) << n.image_path;
  auto picture = zarn::image::decode_png_rgba(file_bytes(n.image_path.substr(std::string("file://").size())));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 240);
  EXPECT_FALSE(desk.main_visible());

  // A click on it opens the recent captures.
  notifications.click_last("default");
  EXPECT_TRUE(eventually([&] { return desk.main_visible(); }));

  // With the window in sight, its notice is the answer: no notification.
  ASSERT_EQ(desk.run({ZARN_PROGRAM, "--full"}).code, 0);
  ASSERT_TRUE(eventually([&] { return desk.view()["history"].size() == 2 && desk.view()["uploading"] == false; }))
      << desk.program_errors();
  EXPECT_EQ(notifications.shown().size(), 1u);
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
