// Recording on Wayland: frames of an area across two outputs of a headless
// sway of the test's own, through screencopy, and a whole recording read back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "layout_frame.h"
#include "video/linux_video_recorder.h"
#include "video/mp4_facts.h"
#include "video/record_video.h"

namespace zarn::linux_video {
namespace {

using platform::VideoArea;
using test::shown;

class WaylandRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    patterns_ = test::sway_showing_patterns(sway_);
    ASSERT_EQ(patterns_.size(), std::size(shown));
  }
  test::PrivateSway sway_;
  std::vector<std::vector<std::uint8_t>> patterns_;
  std::unique_ptr<platform::VideoRecorder> recorder_ = make_video_recorder(FrameSource::Wayland);
};

// The area is in pixels of the layout at scale 2, the largest: the first
// output's pixels each fill 2 x 2 of them, the second's one.
TEST_F(WaylandRecording, AFrameIsTheAreaAcrossOutputsAtTheLargestScale) {
  // 80 pixels on each side of the seam at 1280; then wholly on each output,
  // where only that output is copied.
  for (const VideoArea area :
       {VideoArea{1200, 100, 160, 40}, VideoArea{1400, 500, 64, 32}, VideoArea{10, 20, 64, 32}}) {
    SCOPED_TRACE(area.x);
    auto grabber = recorder_->open_grabber(area);
    ASSERT_TRUE(grabber.has_value()) << grabber.error().detail;
    auto buffer = (*grabber)->make_buffer(platform::BufferUse::Certain);
    ASSERT_TRUE(buffer.has_value());
    (*grabber)->grab(**buffer);
    EXPECT_EQ(test::wrong_layout_pixels((*buffer)->pixels(), area, patterns_), 0u);
  }
}

TEST_F(WaylandRecording, ARecordingLastsSevenSecondsAtTheAreasSize) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "wayland-recording.mp4";
  const auto recorded = video::record_video_file(*recorder_, path, VideoArea{1200, 100, 320, 240});
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(path);
  const auto facts = video::read_mp4_facts(file);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 320);
  EXPECT_EQ(facts->height, 240);
  EXPECT_EQ(facts->duration_ms, 7000u);
}

}  // namespace
}  // namespace zarn::linux_video
