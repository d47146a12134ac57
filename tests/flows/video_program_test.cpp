// Record a video in the real program: an area from the selection window,
// seven seconds beside the indicator, and the MP4 with its poster on the
// reference service.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <expected>
#include <fstream>
#include <ostream>
#include <vector>

#include "decoded_video.h"
#include "desktop.h"
#include "image/png.h"
#include "video/mp4_facts.h"
// Last: Xlib's names.
#include "x_scene.h"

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

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Box&, const Box&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << " x " << box.height << " at " << box.x << "," << box.y;
  }
  bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  Box grown(int by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
};

// A top-level window as the X server has it, whatever the toolkit believes:
// its place and size, and the smallest and largest sizes its WM_NORMAL_HINTS allow.
struct ServerWindow {
  Box box;
  Box smallest, largest;  // sizes only; empty when the hints leave them out
};

ServerWindow server_window(Display* display, Window window) {
  ServerWindow found;
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  found.box = {x, y, static_cast<int>(width), static_cast<int>(height)};
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display, window, &hints, &supplied) != 0) {
    if (hints.flags & PMinSize) found.smallest = {0, 0, hints.min_width, hints.min_height};
    if (hints.flags & PMaxSize) found.largest = {0, 0, hints.max_width, hints.max_height};
  }
  return found;
}

// The program's web-view windows that are on screen now, told from the
// selection window, which may still be going away, by their WM_CLASS. With
// the main window closed, the recording indicator is the only one.
std::vector<ServerWindow> page_windows_on_screen(Display* display) {
  std::vector<ServerWindow> out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Held still meanwhile: a window that went away between the listing and
  // the questions about it would end the test with a BadWindow error.
  XGrabServer(display);
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint) == 0) continue;
    const bool ours = hint.res_name != nullptr && std::string(hint.res_name) == "screen-zarn";
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (ours) out.push_back(server_window(display, children[i]));
  }
  if (children != nullptr) XFree(children);
  XUngrabServer(display);
  XSync(display, False);
  return out;
}

// The one colour the test paints the screen in, so that what the encoder's
// compression leaves of it can still be compared pixel by pixel.
constexpr std::uint32_t screen_colour = 0x8040c0;

struct Yuv {
  int y, cb, cr;
};

// BT.709 limited range, the recordings' colours.
Yuv yuv_of(std::uint32_t rgb) {
  const double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {static_cast<int>(std::lround(16 + 219 * luma)),
          static_cast<int>(std::lround(128 + 224 * (b - luma) / 1.8556)),
          static_cast<int>(std::lround(128 + 224 * (r - luma) / 1.5748))};
}

struct FrameCheck {
  std::int64_t frames = 0;
  std::int64_t frames_unlike_screen = 0;
  std::string first_difference;
};

// Every pixel of every frame of the recorded area against the painted
// screen, except those within a few pixels of where the indicator belongs
// (both in screen pixels): compression smears a window's edges into its
// neighbours.
std::expected<FrameCheck, std::string> compare_with_screen(const fs::path& video, const Box& area,
                                                           const Box& indicator) {
  const Yuv want = yuv_of(screen_colour);
  const Box smeared = Box{indicator.x - area.x, indicator.y - area.y, indicator.width, indicator.height}.grown(4);
  FrameCheck check;
  auto decoded = zarn::test::decode_video(video, 15, [&](const zarn::test::YuvFrame& frame) {
    ++check.frames;
    if (frame.width != area.width || frame.height != area.height) {
      ++check.frames_unlike_screen;
      check.first_difference = "frame " + std::to_string(frame.index) + " is " + std::to_string(frame.width) + " x " +
                               std::to_string(frame.height);
      return;
    }
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        if (smeared.holds(x, y)) continue;
        if (std::abs(frame.y(x, y) - want.y) <= 4 && std::abs(frame.cb(x, y) - want.cb) <= 4 &&
            std::abs(frame.cr(x, y) - want.cr) <= 4)
          continue;
        ++check.frames_unlike_screen;
        if (check.first_difference.empty()) {
          check.first_difference = "frame " + std::to_string(frame.index) + " at " + std::to_string(x) + "," +
                                   std::to_string(y) + " is " + std::to_string(frame.y(x, y)) + "/" +
                                   std::to_string(frame.cb(x, y)) + "/" + std::to_string(frame.cr(x, y));
        }
        return;
      }
    }
  });
  if (!decoded) return std::unexpected(decoded.error());
  return check;
}

// A signed-in program on a screen of one colour, with the main window closed
// and the pointer drawn as nothing, so that a recording should show the
// screen's colour alone, apart from the indicator.
void prepare_plain_screen(Desktop& desk, int width, int height) {
  desk.start_service();
  ASSERT_TRUE(desk.start_program()) << desk.program_errors();
  ASSERT_EQ(desk.sign_in("indicator@zarn.test", "seven seconds"), "") << desk.program_errors();
  ASSERT_EQ(desk.ctl({"close", "main"}).code, 0);
  zarn::test::paint_root(desk.display(), width, height, [](int, int) { return screen_colour; });
  zarn::test::set_root_pointer(desk.display(), zarn::test::PointerLook::Invisible);
}

// Records the area of the drag and returns the indicator as the server had it
// during the recording, and the shared video in a file.
void record_drag(Desktop& desk, const std::string& drag, ServerWindow& indicator, fs::path& video) {
  ASSERT_EQ(desk.ctl({"menu", "video"}).code, 0);
  ASSERT_TRUE(desk.selection_ready()) << desk.program_errors();
  ASSERT_TRUE(desk.xdotool(drag));
  std::vector<ServerWindow> shown;
  ASSERT_TRUE(eventually([&] {
    shown = page_windows_on_screen(desk.display());
    return shown.size() == 1;
  })) << shown.size()
      << " windows on screen; " << desk.program_errors();
  indicator = shown.front();
  json view;
  ASSERT_TRUE(eventually([&] {
    view = desk.view();
    return view["history"].size() == 1 && view["uploading"] == false;
  })) << view.dump()
      << desk.program_errors();
  int status = 0;
  const std::string bytes = http_get(view["history"][0]["url"].get<std::string>() + "/video", &status);
  ASSERT_EQ(status, 200);
  video = desk.root() / "recorded.mp4";
  std::ofstream(video, std::ios::binary) << bytes;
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

// Near the bottom edge the indicator goes above the area, 10 pixels clear
// of it, and so stays out of the video.
TEST(VideoProgram, TheIndicatorIsItsOwnSizeOnTheServerAndStaysOutOfAnAreaAtTheBottom) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_NO_FATAL_FAILURE(prepare_plain_screen(desk, screen_width, screen_height));

  ServerWindow indicator;
  fs::path video;
  ASSERT_NO_FATAL_FAILURE(
      record_drag(desk, "mousemove 300 1010 mousedown 1 mousemove 701 1071 mouseup 1", indicator, video));
  const Box place{300, 1010 - 10 - 36, 210, 36};
  EXPECT_EQ(indicator.box, place);
  EXPECT_EQ(indicator.smallest, (Box{0, 0, 210, 36}));
  EXPECT_EQ(indicator.largest, (Box{0, 0, 210, 36}));

  const auto check = compare_with_screen(video, Box{300, 1010, 400, 60}, place);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->frames, 105);
  EXPECT_EQ(check->frames_unlike_screen, 0) << "first: " << check->first_difference;
  EXPECT_EQ(desk.program_errors(), "");
}

// Over an area that fills the monitor the indicator sits inside the video;
// everything around it is the screen.
TEST(VideoProgram, ARecordingOfTheWholeMonitorIsTheScreenAroundTheIndicator) {
  constexpr int width = 640, height = 480;
  Desktop desk(width, height);
  ASSERT_TRUE(desk.ok());
  ASSERT_NO_FATAL_FAILURE(prepare_plain_screen(desk, width, height));

  ServerWindow indicator;
  fs::path video;
  ASSERT_NO_FATAL_FAILURE(record_drag(desk, "mousemove 0 0 mousedown 1 mousemove 640 480 mouseup 1", indicator, video));
  const Box place{10, 10, 210, 36};
  EXPECT_EQ(indicator.box, place);
  EXPECT_EQ(indicator.smallest, (Box{0, 0, 210, 36}));
  EXPECT_EQ(indicator.largest, (Box{0, 0, 210, 36}));

  // The pointer stops on the screen's last pixels, and the recording keeps even sizes.
  const auto check = compare_with_screen(video, Box{0, 0, 638, 478}, place);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->frames, 105);
  EXPECT_EQ(check->frames_unlike_screen, 0) << "first: " << check->first_difference;
  EXPECT_EQ(desk.program_errors(), "");
}

}  // namespace
