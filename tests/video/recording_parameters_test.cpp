/*
 * Checks with exact numbers four calculations a recording rests on: its bit rate, the due times of
 * its frames, its file name and its number of buffers. Each test walks a table of inputs and
 * results and touches no screen, clock or file. The tables sit on limits and rounding edges, so a
 * small change in a formula shows.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "video/frame_loop.h"
#include "video/pacing_clock.h"
#include "video/recording_parameters.h"
#include "video/temp_video_name.h"

namespace {

// At 15 frames a second this is width x height x 3, held between 1000000 and 8000000: 576 x 578
// gives 998784 and is raised, 1634 x 1632 gives 8000064 and is lowered.
TEST(RecordingParameters, BitRateCeilingIsTwoTenthsOfABitPerPixelAndFrameWithinLimits) {
  const struct {
    std::int32_t width, height;
    std::int64_t expected;
  } cases[] = {
      {1280, 720, 2764800}, {320, 240, 1000000},  {3840, 2160, 8000000}, {1920, 1080, 6220800},
      {16, 16, 1000000},    {578, 578, 1002252},  {576, 578, 1000000},   {1632, 1632, 7990272},
      {1634, 1632, 8000000}, {300, 200, 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(zarn::video::bit_rate_ceiling(c.width, c.height), c.expected);
  }
}

// Each time comes from the index itself, so rounding never adds up: frame 3 is due at 200000000,
// not at 3 x 66666666 = 199999998.
TEST(RecordingParameters, FramesAreDueAtWholeNanosecondsRoundedDown) {
  const struct {
    std::int64_t index;
    std::int64_t expected_ns;
  } cases[] = {
      {0, 0},           {1, 66666666},     {2, 133333333},    {3, 200000000},
      {14, 933333333},  {15, 1000000000},  {104, 6933333333}, {105, 7000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zarn::video::frame_due(c.index, 15).count(), c.expected_ns) << "frame " << c.index;
  }
}

// Byte 6 has its high half replaced by 4 and byte 8 its top two bits by 10: 0x56 becomes 46, 0xff
// becomes bf.
TEST(RecordingParameters, TempFileNameIsAVersion4Uuid) {
  using Bytes = std::array<std::uint8_t, 16>;
  const struct {
    Bytes bytes;
    const char* expected;
  } cases[] = {
      {Bytes{}, "screen-zarn-00000000-0000-4000-8000-000000000000.mp4"},
      {Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "screen-zarn-ffffffff-ffff-4fff-bfff-ffffffffffff.mp4"},
      {Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "screen-zarn-00010203-0405-4607-8809-0a0b0c0d0e0f.mp4"},
      {Bytes{0xde, 0xad, 0xbe, 0xef, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xed, 0xcb, 0xa9},
       "screen-zarn-deadbeef-1234-4678-9abc-def00fedcba9.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::video::temp_video_name(c.bytes), c.expected);
}

// The budget of 67108864 bytes holds 4.55 frames of 2560 x 1440, so 4, and 2.02 of 3840 x 2160,
// which the minimum lifts to 3.
TEST(RecordingParameters, FrameBuffersFitA64MebibyteBudgetBetween3And8) {
  const struct {
    std::size_t frame_bytes;
    std::size_t expected;
  } cases[] = {
      {16 * 16 * 4, 8}, {320 * 240 * 4, 8}, {1920 * 1080 * 4, 8}, {2560 * 1440 * 4, 4}, {3840 * 2160 * 4, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::video::queue_slots_for(c.frame_bytes), c.expected) << c.frame_bytes;
}

}  // namespace
