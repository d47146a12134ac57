/*
 * Runs grab_and_encode with a fake clock, grabber and encoder, and checks when frames are grabbed,
 * in what order they are encoded and how the loop ends on failure. The grabber notes the time and
 * buffer of its grabs and stamps the picture; the encoder writes what it gets into an
 * EncoderRecord that the test reads afterwards. Hooks and limits such as on_frame, costs,
 * buffers_possible and fail_at have to be set before the call, because the whole recording runs
 * inside it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "fake_recorder.h"
#include "video/frame_loop.h"

namespace {

using namespace std::chrono_literals;
using zarn::test::EncoderRecord;
using zarn::test::FakeClock;
using zarn::test::KeepingEncoder;
using zarn::test::StampingGrabber;
using zarn::video::FrameLoopSettings;
using zarn::video::grab_and_encode;

constexpr std::chrono::nanoseconds start_instant = 5s;

// 105 frames at 15 per second last 7 seconds. The slots include the two buffers the loop cannot do
// without, so settings(5) asks for three spares.
FrameLoopSettings settings(std::size_t slots = 8) {
  return FrameLoopSettings{.frame_count = 105, .frames_per_second = 15, .queue_slots = slots};
}

TEST(FrameLoop, GrabsEachFrameAtItsDueTimeAndEncodesThemInOrder) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  EncoderRecord record;
  KeepingEncoder encoder(record);
  ASSERT_TRUE(grab_and_encode(grabber, encoder, clock, settings()));

  const auto times = grabber.times();
  ASSERT_EQ(times.size(), 105u);
  EXPECT_EQ(times[0], 5000000000ns);
  // Due times are computed from the frame number and rounded down to a nanosecond. Adding a
  // rounded period of 66666666 ns 104 times would put the last frame at 11933333264 ns, 69 ns
  // early.
  EXPECT_EQ(times[1], 5066666666ns);
  EXPECT_EQ(times[2], 5133333333ns);
  EXPECT_EQ(times[3], 5200000000ns);
  EXPECT_EQ(times[52], 8466666666ns);
  EXPECT_EQ(times[104], 11933333333ns);
  ASSERT_EQ(record.frames.size(), 105u);
  for (std::int64_t i = 0; i < 105; ++i) {
    EXPECT_EQ(record.frames[i].index, i);
    // The index comes with the call but the stamp from the picture, so the two differ if a buffer
    // is refilled before its frame has been encoded.
    EXPECT_EQ(record.frames[i].stamp, i) << "frame " << i << " carries another frame's picture";
    EXPECT_EQ(record.frames[i].bytes, 64u);
  }
  EXPECT_EQ(record.finishes, 0) << "finishing is the caller's step";
}

TEST(FrameLoop, ALateFrameIsGrabbedAtOnceAndNoneIsSkipped) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  grabber.costs[10] = 200ms;  // frame 10, due at 666.67 ms, ends at 866.67 ms
  EncoderRecord record;
  KeepingEncoder encoder(record);
  ASSERT_TRUE(grab_and_encode(grabber, encoder, clock, settings()));

  const auto times = grabber.times();
  ASSERT_EQ(times.size(), 105u);
  // Frame 14 is due 933.33 ms after the start, later than the 866.67 ms at which the slow grab
  // ended, so the delay is made up and not carried on to the end.
  const struct {
    std::size_t frame;
    std::chrono::nanoseconds at;
  } expected[] = {
      {10, 5666666666ns},  // on time
      {11, 5866666666ns},  // due at 5733 ms: late, grabbed at once
      {12, 5866666666ns},  // due at 5800 ms: late too
      {13, 5866666666ns},  // due exactly then
      {14, 5933333333ns},  // back on the schedule of the first frame
      {104, 11933333333ns},
  };
  for (const auto& e : expected) EXPECT_EQ(times[e.frame], e.at) << "frame " << e.frame;
  ASSERT_EQ(record.frames.size(), 105u);
  for (std::int64_t i = 0; i < 105; ++i) EXPECT_EQ(record.frames[i].index, i);
}

TEST(FrameLoop, ASlowEncoderDoesNotMakeGrabsLate) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  EncoderRecord record;
  KeepingEncoder encoder(record);
  // Grabs can only go on during the hook if grabbing and encoding run on different threads, hence
  // the atomic.
  std::atomic<bool> saw_grabs_go_on{false};
  // The first frame's encoding lasts until five more frames have been grabbed.
  encoder.on_frame = [&](std::int64_t index) {
    if (index == 0) saw_grabs_go_on = grabber.wait_for_grabs(6);
  };
  ASSERT_TRUE(grab_and_encode(grabber, encoder, clock, settings()));
  EXPECT_TRUE(saw_grabs_go_on);
  const auto times = grabber.times();
  ASSERT_EQ(times.size(), 105u);
  // 5/15 s after the start, although frame 0 was still in the encoder.
  EXPECT_EQ(times[5], 5333333333ns);
  EXPECT_EQ(record.frames.size(), 105u);
}

TEST(FrameLoop, AnEncoderThatFallsBehindGetsTheSparesButNoMore) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  EncoderRecord record;
  KeepingEncoder encoder(record);
  // The first frame's encoding waits for six grabs: it can have only five.
  std::atomic<bool> waited_in_vain{false};
  encoder.on_frame = [&](std::int64_t index) {
    // The time limit is needed: the hook keeps frame 0's buffer and frames 1 to 4 fill the other
    // four, so an endless wait would block both sides.
    if (index == 0) waited_in_vain = !grabber.wait_for_grabs(6, std::chrono::milliseconds(300));
  };
  ASSERT_TRUE(grab_and_encode(grabber, encoder, clock, settings(5)));
  EXPECT_TRUE(waited_in_vain) << "the grabber got a sixth buffer";
  using zarn::platform::BufferUse;
  EXPECT_EQ(grabber.uses, (std::vector<BufferUse>{BufferUse::Certain, BufferUse::Certain, BufferUse::Spare,
                                                  BufferUse::Spare, BufferUse::Spare}));
  const auto buffers = grabber.buffers();
  ASSERT_EQ(buffers.size(), 105u);
  EXPECT_EQ(std::set<const std::uint8_t*>(buffers.begin(), buffers.end()).size(), 5u);
  for (std::int64_t i = 0; i < 105; ++i) EXPECT_EQ(record.frames[i].stamp, i);
}

TEST(FrameLoop, WithoutSparesTheRecordingStillHasEveryFrame) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  grabber.buffers_possible = 2;  // no spare can be made
  EncoderRecord record;
  KeepingEncoder encoder(record);
  encoder.on_frame = [&](std::int64_t index) {
    // Two grabs are the most that can happen here, frame 0 being in the encoder and frame 1 in the
    // other buffer. Waiting for a third would hold up the very buffer it needs.
    if (index == 0) grabber.wait_for_grabs(2);
  };
  ASSERT_TRUE(grab_and_encode(grabber, encoder, clock, settings(8)));
  ASSERT_EQ(record.frames.size(), 105u);
  for (std::int64_t i = 0; i < 105; ++i) EXPECT_EQ(record.frames[i].stamp, i);
}

TEST(FrameLoop, TwoBuffersTheGrabberCannotMakeStopItBeforeAnyGrab) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  // One short of the two certain buffers. A missing spare is tolerated, but this failure must
  // reach the caller.
  grabber.buffers_possible = 1;
  EncoderRecord record;
  KeepingEncoder encoder(record);
  const auto recorded = grab_and_encode(grabber, encoder, clock, settings(3));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().detail, "No space left on device");
  EXPECT_TRUE(grabber.times().empty());
  EXPECT_TRUE(record.frames.empty());
}

TEST(FrameLoop, TheEncodersFailureStopsTheGrabbing) {
  FakeClock clock(start_instant);
  StampingGrabber grabber(clock, 64);
  EncoderRecord record;
  KeepingEncoder encoder(record);
  encoder.fail_at = 7;
  // The failing frame is recorded too, so frames 0 to 7 make 8. Those 8 and the 3 buffers give the
  // limit of 11 grabs.
  const auto recorded = grab_and_encode(grabber, encoder, clock, settings(3));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().kind, zarn::platform::VideoError::Kind::Failed);
  EXPECT_EQ(recorded.error().detail, "disk full");
  EXPECT_EQ(record.frames.size(), 8u) << "nothing is encoded after the failure";
  // At most the frames that were already in the buffers when it failed.
  EXPECT_LE(grabber.times().size(), 11u);
}

}  // namespace
