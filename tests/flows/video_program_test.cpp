// Record a video in the real program: an area from the selection window,
// seven seconds beside the indicator, and the MP4 with its poster on the
// reference service.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop.h"
#include "image/png.h"
#include "video/mp4_facts.h"

namespace {

using namespace zarn::flows_test;

// Drives the whole program from the desktop side: menu commands, a mouse drag and a wait for the
// view to settle. The first test signs in, then follows one recording from the drag through the
// history entry to the bytes that entry's links serve. The second repeats the drag without an
// account and expects a recording but no upload. Windows and uploads change in their own time, so
// results are polled with eventually before they are compared. bytes_of only views the downloaded
// string, which must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(VideoProgram, ARecordedAreaIsSharedAsAnEvenSizedMp4WithItsPoster) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("video@zarn.test", "seven seconds"), "") << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  // Too narrow: nothing happens, not even a notice.
  ASSERT_EQ(desk.ctl({"menu", "video"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  const fs::path pushed = desk.root() / "pushed";
  // The watcher has to run before the drag, because it records the next view pushed and the drag
  // is what causes that push.
  pid_t watcher = desk.watch_next_view(pushed);
  ASSERT_GT(watcher, 0);
  // The drag is 115 - 100 = 15 wide and 500 - 100 = 400 high, so the width alone turns it down.
  ASSERT_TRUE(desk.xdotool("mousemove 100 100 mousedown 1 mousemove 115 500 mouseup 1"));
  ASSERT_TRUE(Desktop::finished(watcher));
  EXPECT_TRUE(json::parse(slurp(pushed))["notice"].is_null());
  EXPECT_FALSE(desk.window_open("recording"));

  // 301 x 201 records 300 x 200, with the indicator shown meanwhile.
  ASSERT_EQ(desk.ctl({"menu", "video"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  // 501 - 200 = 301 and 351 - 150 = 201; each side loses one pixel to become even.
  ASSERT_TRUE(desk.xdotool("mousemove 200 150 mousedown 1 mousemove 501 351 mouseup 1"));
  EXPECT_TRUE(eventually([&] { return desk.window_open("recording"); })) << desk.program_errors();
  json shown;
  ASSERT_TRUE(eventually([&] {
    shown = desk.view();
    // These hold together only once the upload has ended; waiting for fewer could catch a view
    // between two updates. The last view polled stays in shown for the checks below.
    return shown["history"].size() == 1 && shown["uploading"] == false && !shown["notice"].is_null();
  })) << shown.dump()
      << desk.program_errors();
  const json entry = shown["history"][0];
  EXPECT_EQ(shown["notice"], (json{{"kind", "info"}, {"text", "Link copied. Paste it anywhere to share the video."}}));
  EXPECT_EQ(entry["video"], true);
  EXPECT_EQ(entry["width"], 300);
  EXPECT_EQ(entry["height"], 200);
  EXPECT_EQ(desk.clipboard(), entry["url"].get<std::string>());
  EXPECT_FALSE(desk.window_open("recording"));
  EXPECT_FALSE(desk.main_visible());

  int status = 0;
  const std::string video = http_get(entry["url"].get<std::string>() + "/video", &status);
  ASSERT_EQ(status, 200);
  const auto facts = zarn::video::read_mp4_facts(bytes_of(video));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 300);
  EXPECT_EQ(facts->height, 200);
  EXPECT_EQ(facts->duration_ms, 7000u);
  const std::string poster = http_get(entry["imageUrl"], &status);
  ASSERT_EQ(status, 200);
  const auto picture = zarn::image::decode_png_rgba(bytes_of(poster));
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 300u);
  EXPECT_EQ(picture->height, 200u);
  EXPECT_EQ(desk.program_errors(), "");
}

TEST(VideoProgram, SignedOutTheRecordingRunsThenAsksToSignIn) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);

  ASSERT_EQ(desk.ctl({"menu", "video"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  // An area of 80 x 60 is large enough to record, so what stops the share is the missing account.
  ASSERT_TRUE(desk.xdotool("mousemove 10 10 mousedown 1 mousemove 90 70 mouseup 1"));
  EXPECT_TRUE(eventually([&] { return desk.window_open("recording"); })) << desk.program_errors();
  json shown;
  ASSERT_TRUE(eventually([&] {
    shown = desk.view();
    return !shown["notice"].is_null();
  })) << desk.program_errors();
  EXPECT_EQ(
      shown["notice"],
      (json{{"kind", "info"}, {"text", "Sign in first. Videos are shared with a link, so they need an account."}}));
  EXPECT_TRUE(shown["history"].empty());
  // The main window was closed above, so it is the program that opened it again, to offer the
  // sign-in.
  EXPECT_TRUE(desk.main_visible());
  EXPECT_EQ(desk.clipboard(), "");
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
