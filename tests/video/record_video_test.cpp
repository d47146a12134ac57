/*
 * Runs record_video_file and temp_video_path against fakes, so that no display, codec or real file
 * is needed. FakeRecorder hands out a grabber and an encoder that write into one shared log, which
 * lets a test compare the order of events across the two. What the encoder was given stays in
 * `encoded`, which belongs to the recorder and so outlives the encoder. Each test makes the clock
 * first, because the recorder and its grabber keep references to it, and sets the wanted errors
 * before it starts a recording.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fake_recorder.h"
#include "video/record_video.h"

namespace {

using namespace std::chrono_literals;
using zarn::platform::FrameGrabber;
using zarn::platform::VideoArea;
using zarn::platform::VideoEncoder;
using zarn::platform::VideoError;
using zarn::platform::VideoFormat;
using zarn::test::EncoderRecord;
using zarn::test::FakeClock;
using zarn::test::KeepingEncoder;
using zarn::test::StampingGrabber;

// Hands out the fakes and notes what was asked of it. The encoder and the
// grabber stay readable after the recording through the raw pointers.
class FakeRecorder final : public zarn::platform::VideoRecorder {
 public:
  explicit FakeRecorder(FakeClock& clock) : clock_(clock) {}

  std::expected<std::unique_ptr<FrameGrabber>, VideoError> open_grabber(const VideoArea& area) override {
    // Logged before the error is looked at, so a refused opening still shows in the log.
    log.push_back("open grabber");
    areas.push_back(area);
    if (grabber_error) return std::unexpected(*grabber_error);
    // Four bytes for each pixel: an area of 320 x 240 makes frames of 307200 bytes. The cast comes
    // first so that the product is computed as std::size_t, not int.
    return std::make_unique<LoggedGrabber>(clock_, static_cast<std::size_t>(area.width) * area.height * 4, log);
  }

  std::expected<std::unique_ptr<VideoEncoder>, VideoError> open_encoder(const std::filesystem::path& path,
                                                                        const VideoFormat& format) override {
    log.push_back("open encoder");
    paths.push_back(path);
    formats.push_back(format);
    if (encoder_error) return std::unexpected(*encoder_error);
    auto encoder = std::make_unique<KeepingEncoder>(encoded, &log);
    // Copied at opening time, so a test must set finish_error before the recording starts.
    encoder->finish_error = finish_error;
    return encoder;
  }

  // Makes no file: it notes the name and joins it to a fixed folder.
  std::expected<std::filesystem::path, VideoError> create_temp_file(std::string_view name) override {
    names.emplace_back(name);
    if (temp_error) return std::unexpected(*temp_error);
    return std::filesystem::path("/tmp/somewhere") / name;
  }

  // Wraps the stamping grabber only to put its own destruction into the recorder's log; buffers
  // and grabs pass straight through.
  struct LoggedGrabber final : FrameGrabber {
    LoggedGrabber(FakeClock& clock, std::size_t frame_bytes, std::vector<std::string>& log)
        : inner(clock, frame_bytes), log_(log) {}
    ~LoggedGrabber() override { log_.push_back("close grabber"); }
    std::expected<std::unique_ptr<zarn::platform::FrameBuffer>, VideoError> make_buffer(
        zarn::platform::BufferUse use) override {
      return inner.make_buffer(use);
    }
    void grab(zarn::platform::FrameBuffer& frame) override { inner.grab(frame); }
    StampingGrabber inner;
    // Refers to the recorder's log, so the recorder must outlive every grabber it hands out.
    std::vector<std::string>& log_;
  };

  // Empty means that the step succeeds.
  std::optional<VideoError> grabber_error, encoder_error, finish_error, temp_error;
  std::vector<std::string> log;
  std::vector<VideoArea> areas;
  std::vector<std::filesystem::path> paths;
  std::vector<VideoFormat> formats;
  std::vector<std::string> names;
  EncoderRecord encoded;

 private:
  FakeClock& clock_;
};

TEST(RecordVideo, RecordsAHundredAndFiveFramesOfTheAreaAt15PerSecondUnderTheCeiling) {
  FakeClock clock(1s);
  FakeRecorder recorder(clock);
  // The origin may be negative, as on a monitor left of the first one; it must reach the grabber
  // unchanged. The callback writes into the same log, which fixes its place between opening and
  // closing the grabber.
  const auto recorded = zarn::video::record_video_file(recorder, "/tmp/x.mp4", VideoArea{-40, 30, 1280, 720}, clock,
                                                       [&] { recorder.log.push_back("grabbing"); });
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_EQ(recorder.formats.size(), 1u);
  EXPECT_EQ(recorder.paths[0], "/tmp/x.mp4");
  EXPECT_EQ(recorder.formats[0].width, 1280);
  EXPECT_EQ(recorder.formats[0].height, 720);
  EXPECT_EQ(recorder.formats[0].frames_per_second, 15);
  // 1280 x 720 x 3 = 2764800, which at 15 frames per second is 0.2 bits for each pixel of a frame.
  EXPECT_EQ(recorder.formats[0].max_bit_rate, 2764800);
  EXPECT_EQ(recorder.areas, (std::vector<VideoArea>{{-40, 30, 1280, 720}}));
  // The grabber lets go of the display before the encoder's last work; the
  // indicator's seven seconds start only once the grabber is open (after a
  // desktop's question which monitor to share).
  EXPECT_EQ(recorder.log,
            (std::vector<std::string>{"open encoder", "open grabber", "grabbing", "close grabber", "finish"}));
}

TEST(RecordVideo, EveryFrameReachesTheEncoderWithItsNumber) {
  FakeClock clock(1s);
  FakeRecorder recorder(clock);
  ASSERT_TRUE(zarn::video::record_video_file(recorder, "/tmp/x.mp4", VideoArea{0, 0, 320, 240}, clock));
  const auto& frames = recorder.encoded.frames;
  // Seven seconds at 15 frames per second. An assertion, because the loop below indexes up to 104.
  ASSERT_EQ(frames.size(), 105u);
  for (std::int64_t i = 0; i < 105; ++i) {
    EXPECT_EQ(frames[i].index, i);
    // Index and stamp must both equal i, so a frame lost, doubled or swapped on its way to the
    // encoder shows here.
    EXPECT_EQ(frames[i].stamp, i);
    EXPECT_EQ(frames[i].bytes, 320u * 240u * 4u);
  }
  EXPECT_EQ(recorder.encoded.finishes, 1);
}

// The kind of error chooses the sentence: NoEncoder has a fixed one that leaves out the detail
// "libx264", while Failed puts its detail in brackets.
TEST(RecordVideo, FailuresBecomeTheUsersSentence) {
  const VideoError no_encoder{VideoError::Kind::NoEncoder, "libx264"};
  const VideoError refused{VideoError::Kind::Failed, "cannot connect to the X display"};
  const VideoError too_large{VideoError::Kind::Failed, "File too large"};
  // The expected log shows how far each recording got. The encoder opens first, so without one the
  // grabber is never asked for; when finishing fails, the grabber has already been closed.
  const struct {
    const char* name;
    std::optional<VideoError> encoder_error, grabber_error, finish_error;
    const char* message;
    std::vector<std::string> log;
  } cases[] = {
      {"no H.264 encoder: nothing is grabbed",
       no_encoder,
       {},
       {},
       "This system has no H.264 video encoder, so videos cannot be recorded.",
       {"open encoder"}},
      {"the display cannot be read",
       {},
       refused,
       {},
       "Could not make the video (cannot connect to the X display).",
       {"open encoder", "open grabber"}},
      {"the file cannot be finished",
       {},
       {},
       too_large,
       "Could not make the video (File too large).",
       {"open encoder", "open grabber", "close grabber", "finish"}},
  };
  // A fresh recorder for each case keeps one case's log and errors out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(1s);
    FakeRecorder recorder(clock);
    recorder.encoder_error = c.encoder_error;
    recorder.grabber_error = c.grabber_error;
    recorder.finish_error = c.finish_error;
    const auto recorded = zarn::video::record_video_file(recorder, "/tmp/x.mp4", VideoArea{0, 0, 64, 48}, clock);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), c.message);
    EXPECT_EQ(recorder.log, c.log);
  }
}

// Each case breaks the rule in its own way: 15 is odd and too small, 14 is even but too small, 17
// and 301 are large enough but odd, and -16 is even but negative.
TEST(RecordVideo, AreasThatCannotBeRecordedAreRefusedBeforeAnythingOpens) {
  const struct {
    VideoArea area;
    const char* message;
  } cases[] = {
      {{0, 0, 15, 400},
       "Could not make the video (a video needs an even width and height of at least 16 pixels, "
       "not 15 x 400)."},
      {{0, 0, 400, 14},
       "Could not make the video (a video needs an even width and height of at least 16 pixels, "
       "not 400 x 14)."},
      {{0, 0, 17, 30},
       "Could not make the video (a video needs an even width and height of at least 16 pixels, "
       "not 17 x 30)."},
      {{0, 0, 30, 301},
       "Could not make the video (a video needs an even width and height of at least 16 pixels, "
       "not 30 x 301)."},
      {{0, 0, -16, 16},
       "Could not make the video (a video needs an even width and height of at least 16 pixels, "
       "not -16 x 16)."},
  };
  for (const auto& c : cases) {
    FakeClock clock(1s);
    FakeRecorder recorder(clock);
    const auto recorded = zarn::video::record_video_file(recorder, "/tmp/x.mp4", c.area, clock);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), c.message);
    // An empty log shows that neither the encoder nor the grabber was asked for.
    EXPECT_TRUE(recorder.log.empty());
  }
  FakeClock clock(1s);
  FakeRecorder recorder(clock);
  // The smallest size allowed, so the limit itself is inside the range.
  EXPECT_TRUE(zarn::video::record_video_file(recorder, "/tmp/x.mp4", VideoArea{0, 0, 16, 16}, clock));
}

TEST(RecordVideo, TempVideoPathIsAFreshVersion4UuidName) {
  FakeClock clock(1s);
  FakeRecorder recorder(clock);
  // The 4 that opens the third group is the UUID's version, and 8, 9, a or b opening the fourth is
  // its variant. The whole name has to match.
  const std::regex name("screen-zarn-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mp4");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto path = zarn::video::temp_video_path(recorder);
    ASSERT_TRUE(path);
    // The folder is the recorder's choice; temp_video_path supplies only the name.
    EXPECT_EQ(path->parent_path(), "/tmp/somewhere");
    EXPECT_TRUE(std::regex_match(path->filename().string(), name)) << *path;
    seen.insert(path->filename().string());
  }
  // The set drops repeats, so 20 entries mean that no two names were equal.
  EXPECT_EQ(seen.size(), 20u);

  // Set only now, so the same recorder that served the 20 calls above refuses the next one.
  recorder.temp_error = VideoError{VideoError::Kind::Failed, "File exists"};
  const auto refused = zarn::video::temp_video_path(recorder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not make the video (File exists).");
}

}  // namespace
