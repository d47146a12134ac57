// Recording through the desktop portal's screen cast, the way GNOME and KDE
// share their screens, as the program does where the compositor lets no
// client copy its outputs. (wlroots' own portal cannot cast on a machine
// without a GPU, so a desktop back end of the test's own stands in.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cast_backend.h"
#include "cast_producer.h"
#include "layout_frame.h"
#include "private_portal.h"
#include "video/screencast_frame_grabber.h"

namespace zarn::linux_video {
namespace {

using platform::VideoArea;
using platform::wayland::OutputShape;
using test::shown;

// Debian's portal front end with a desktop back end of the test's own, which
// shares two PipeWire sources of the test's own as the monitors of the layout
// the other tests show: 640 x 480 at scale 1, and beside it 400 x 300 at
// scale 2, in frames of 800 x 600.
class ScreenCastRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zarn-cast-portals.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    portals_ = folder;
    test::write_portal_file(portals_, "org.freedesktop.impl.portal.ScreenCast");
    test::PortalRig rig;
    rig.desktop = "zarntest";
    rig.portals_folder = portals_;
    rig.session_manager = true;
    rig.interface.clear();
    portal_ = std::make_unique<test::PrivatePortal>(rig);
    ASSERT_TRUE(portal_->ok()) << portal_->log();
    backend_ = std::make_unique<video_test::CastBackend>(portal_->address());
    ASSERT_TRUE(backend_->ready());
    ASSERT_TRUE(test::PrivatePortal::offers("org.freedesktop.portal.ScreenCast", test::test_backend_name))
        << portal_->log();
    for (const test::ShownOutput& output : shown) {
      patterns_.push_back(test::pattern_bgrx(output));
      producers_.push_back(std::make_unique<video_test::CastProducer>(portal_->runtime_folder() / "pipewire-0",
                                                                      output.width, output.height, patterns_.back()));
      nodes_.push_back(producers_.back()->node());
      ASSERT_NE(nodes_.back(), 0u) << portal_->log();
    }
  }
  void TearDown() override {
    producers_.clear();
    backend_.reset();
    portal_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(portals_, ignored);
  }

  std::filesystem::path portals_;
  std::unique_ptr<test::PrivatePortal> portal_;
  std::unique_ptr<video_test::CastBackend> backend_;
  std::vector<std::vector<std::uint8_t>> patterns_;
  std::vector<std::unique_ptr<video_test::CastProducer>> producers_;
  std::vector<std::uint32_t> nodes_;
};

TEST_F(ScreenCastRecording, AFrameIsTheAreaAcrossTheCastMonitorsAtTheLargestScale) {
  backend_->share({{nodes_[0], 0, 0, 640, 480}, {nodes_[1], 640, 0, 400, 300}});
  // Across the seam at 1280; then wholly on each monitor.
  for (const VideoArea area :
       {VideoArea{1200, 100, 160, 40}, VideoArea{1400, 500, 64, 32}, VideoArea{10, 20, 64, 32}}) {
    SCOPED_TRACE(area.x);
    auto grabber = open_screencast_frame_grabber(area);
    ASSERT_TRUE(grabber.has_value()) << grabber.error().detail << "\n" << portal_->log();
    auto buffer = (*grabber)->make_buffer(platform::BufferUse::Certain);
    ASSERT_TRUE(buffer.has_value());
    (*grabber)->grab(**buffer);
    EXPECT_EQ(test::wrong_layout_pixels((*buffer)->pixels(), area, patterns_), 0u);
  }
  // Every monitor, with the pointer drawn in.
  for (const video_test::AskedSources& asked : backend_->asked()) {
    EXPECT_EQ(asked.types, 1u);
    EXPECT_TRUE(asked.multiple);
    EXPECT_EQ(asked.cursor_mode, 2u);
  }
  EXPECT_EQ(backend_->asked().size(), 3u);
}

TEST_F(ScreenCastRecording, ACancelledChoiceIsTheDesktopRefusing) {
  backend_->share({{nodes_[1], 640, 0, 400, 300}}, video_test::DialogAnswer::Cancel);
  const auto grabber = open_screencast_frame_grabber(VideoArea{1400, 500, 64, 32});
  ASSERT_FALSE(grabber.has_value());
  EXPECT_EQ(grabber.error().detail, "The desktop refused to share the screen.");
}

// A desktop with no screen-cast back end: the portal runs but offers no cast.
TEST(ScreenCastWithoutBackEnd, TheScreenIsNotFound) {
  char folder[] = "/tmp/zarn-no-portals.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  test::PortalRig rig;
  rig.pipewire = false;
  rig.portals_folder = folder;
  rig.interface.clear();
  test::PrivatePortal portal(rig);
  ASSERT_TRUE(portal.ok());
  const auto grabber = open_screencast_frame_grabber(VideoArea{0, 0, 64, 64});
  std::filesystem::remove(folder);
  ASSERT_FALSE(grabber.has_value());
  EXPECT_EQ(grabber.error().detail, platform::no_screen);
}

// Desktops say where each monitor lies; where one does not, its stream is put
// on an output of its size, else on the next output left.
TEST(ScreenCastPlaces, StreamsGoWhereTheDesktopSaysElseOnAnOutputOfTheirSize) {
  const std::vector<OutputShape> outputs{{0, 0, 640, 480, 1}, {640, 0, 400, 300, 2}};
  struct Case {
    const char* what;
    std::vector<CastStream> streams;
    std::vector<CastPlace> want;
  };
  const Case cases[] = {
      {"told", {{7, 100, 50, 320, 200}}, {{7, 100, 50, 320, 200}}},
      {"matched by size", {{7, {}, {}, 400, 300}, {8, {}, {}, 640, 480}}, {{7, 640, 0, 400, 300}, {8, 0, 0, 640, 480}}},
      {"no size: next output left",
       {{7, {}, {}, 400, 300}, {8, {}, {}, {}, {}}},
       {{7, 640, 0, 400, 300}, {8, 0, 0, 640, 480}}},
      {"more streams than outputs",
       {{7, {}, {}, {}, {}}, {8, {}, {}, {}, {}}, {9, {}, {}, 10, 10}},
       {{7, 0, 0, 640, 480}, {8, 640, 0, 400, 300}, {9, 0, 0, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto places = place_streams(c.streams, outputs);
    ASSERT_EQ(places.size(), c.want.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(places[i].node, c.want[i].node);
      EXPECT_EQ(places[i].x, c.want[i].x);
      EXPECT_EQ(places[i].y, c.want[i].y);
      EXPECT_EQ(places[i].width, c.want[i].width);
      EXPECT_EQ(places[i].height, c.want[i].height);
    }
  }
}

}  // namespace
}  // namespace zarn::linux_video
