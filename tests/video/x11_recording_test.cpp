// Whole recordings on a private X server, read back with FFmpeg's decoder.
// Each takes the seven seconds of a real recording.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decoded_video.h"
#include "private_x.h"
#include "video/linux_video_recorder.h"
#include "video/mp4_facts.h"
#include "video/record_video.h"
#include "x_scene.h"

namespace {

namespace fs = std::filesystem;
using zarn::platform::VideoArea;
using zarn::test::PointerLook;
using zarn::test::YuvFrame;

constexpr int screen_width = 640;
constexpr int screen_height = 480;
// Lies wholly on the screen, so no black margin enters the frames. Both sides are even, as yuv420p
// keeps one chroma sample for 2 x 2 pixels.
const VideoArea area_under_test{32, 48, 320, 240};

// Expected BT.709 limited-range values of pure colours, worked out by hand:
// Y = 16 + 219 * (0.2126 R + 0.7152 G + 0.0722 B), Cb and Cr likewise.
struct Yuv {
  int y, cb, cr;
};
// For red, Y = 16 + 219 x 0.2126 = 62.6, Cb = 128 - 224 x 0.2126 / 1.8556 = 102.3 and Cr = 128 +
// 224 x 0.7874 / 1.5748 = 240.
constexpr Yuv red{63, 102, 240};
constexpr Yuv green{173, 42, 26};
constexpr Yuv blue{32, 240, 118};
constexpr Yuv white{235, 128, 128};
constexpr Yuv black{16, 128, 128};
constexpr Yuv grey{126, 128, 128};  // 0x808080

std::string yuv_at(const YuvFrame& frame, int x, int y) {
  return std::to_string(frame.y(x, y)) + "/" + std::to_string(frame.cb(x, y)) + "/" + std::to_string(frame.cr(x, y));
}

// Compression leaves a few steps of error on flat colour.
testing::AssertionResult looks_like(const YuvFrame& frame, int x, int y, Yuv expected, int tolerance = 4) {
  if (std::abs(frame.y(x, y) - expected.y) <= tolerance && std::abs(frame.cb(x, y) - expected.cb) <= tolerance &&
      std::abs(frame.cr(x, y) - expected.cr) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "frame " << frame.index << " at " << x << "," << y << " is "
                                     << yuv_at(frame, x, y) << ", not " << expected.y << "/" << expected.cb << "/"
                                     << expected.cr;
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The top-level boxes of an MP4 file in order, read here without the code under test.
std::vector<std::string> top_level_boxes(const std::vector<std::uint8_t>& file) {
  std::vector<std::string> types;
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    // A box starts with its size, big-endian and counting the header, then a four-letter type.
    // Adding the size to the offset lands on the next box, so boxes nested inside are stepped
    // over.
    std::uint64_t size = (std::uint64_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    // A size of 1 means that the real one follows the type as 64 bits.
    if (size == 1 && at + 16 <= file.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | file[at + 8 + i];
    }
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // The type is already noted by now. A size of 0 means the box runs to the end of the file, and
    // adding it would keep the loop on the same box for good.
    if (size < 8) break;
    at += size;
  }
  return types;
}

// TMPDIR pointed at a folder of the test's own, to see what a recording leaves there.
class PrivateTmpdir {
 public:
  PrivateTmpdir() {
    // Looked up before TMPDIR is changed, since temp_directory_path follows that variable.
    std::string pattern = (fs::temp_directory_path() / "zarn-recording-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~PrivateTmpdir() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(folder_);
  }
  // Returns a set because directory_iterator gives the entries in no fixed order.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.insert(entry.path().filename().string());
    return out;
  }

 private:
  fs::path folder_;
  std::optional<std::string> old_;
};

// Members die in reverse order: the recorder first, then the folder with its files, the X server
// last. The recorder is made in SetUp, once the server is known to run.
class X11Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    recorder_ = zarn::linux_video::make_video_recorder();
  }

  // On failure the path is empty, which each calling test asserts against before it goes on.
  // ASSERT cannot be used here, as it needs a function that returns void.
  fs::path new_temp_file() {
    auto path = zarn::video::temp_video_path(*recorder_);
    EXPECT_TRUE(path) << (path ? "" : path.error());
    return path ? *path : fs::path();
  }

  zarn::test::PrivateX x_{screen_width, screen_height};
  PrivateTmpdir tmp_;
  std::unique_ptr<zarn::platform::VideoRecorder> recorder_;
};

// Patches of pure colour on grey, 48 pixels square, in the area's top row.
std::uint32_t patches(int x, int y) {
  // Patches repeat every 56 pixels from 8 on: frame x 8 to 55 is column 0, 64 to 111 is column 1.
  // Left of the first patch the number means nothing, and in_patch screens it out.
  const int column = (x - area_under_test.x - 8) / 56;
  const bool in_patch = y >= area_under_test.y + 8 && y < area_under_test.y + 56 && x >= area_under_test.x + 8 && (x - area_under_test.x - 8) % 56 < 48;
  if (!in_patch) return 0x808080;
  switch (column) {
    case 0: return 0xff0000;
    case 1: return 0x00ff00;
    case 2: return 0x0000ff;
    case 3: return 0xffffff;
    case 4: return 0x000000;
    // Column 5 starts at frame x 288 and has no colour of its own, so a sample at x 300 is grey.
    default: return 0x808080;
  }
}

TEST_F(X11Recording, SevenSecondsOfH264InTheScreensColoursWithTheIndexInFront) {
  zarn::test::paint_root(x_.display(), screen_width, screen_height, patches);
  zarn::test::set_root_pointer(x_.display(), PointerLook::Invisible);
  const fs::path path = new_temp_file();
  ASSERT_FALSE(path.empty());

  zarn::test::ScriptedRecorder scripted(*recorder_);
  // A window opens over the area after frame 40 has been grabbed.
  scripted.after_grab[40] = [&] {
    zarn::test::map_solid_window(x_.display(), area_under_test.x + 200, area_under_test.y + 150, 64, 48, 0x0000ff);
  };
  const auto recorded = zarn::video::record_video_file(scripted, path, area_under_test);
  ASSERT_TRUE(recorded) << recorded.error();

  // Differences are gathered by frame, not asserted inside the callback. The map is ordered, so
  // begin() is the earliest bad frame.
  std::map<std::int64_t, std::string> failures;
  std::set<std::int64_t> checked;
  const auto summary = zarn::test::decode_video(path, 15, [&](const YuvFrame& frame) {
    const int middle_y = 32;
    // Each x is the middle of a patch, 24 in from its left edge; y 32 is likewise the middle of
    // rows 8 to 55.
    const std::pair<int, Yuv> colours[] = {{8 + 24, red}, {64 + 24, green}, {120 + 24, blue},
                                           {176 + 24, white}, {232 + 24, black}, {300, grey}};
    for (const auto& [x, colour] : colours) {
      if (auto same = looks_like(frame, x, middle_y, colour); !same) failures[frame.index] += same.message();
    }
    // Frame 40 is already taken when the window opens, so 41 is the first to show it. The points
    // below are the window's middle and two that lie 4 pixels inside opposite corners.
    const bool window_open = frame.index > 40;
    // The window covers (200, 150) to (263, 197); chroma smears its edges a little.
    for (const auto& [x, y] : {std::pair{232, 174}, std::pair{204, 154}, std::pair{259, 193}}) {
      if (auto same = looks_like(frame, x, y, window_open ? blue : grey); !same)
        failures[frame.index] += same.message();
    }
    // Without this record, a callback that never ran would leave failures empty and look like
    // success.
    checked.insert(frame.index);
  });
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->codec, "h264");
  EXPECT_EQ(summary->pixel_format, "yuv420p");
  EXPECT_EQ(summary->width, 320);
  EXPECT_EQ(summary->height, 240);
  EXPECT_EQ(summary->frame_count, 105);
  EXPECT_EQ(summary->duration_us, 7000000);
  // 15 frames a second for 7 seconds make 105. Comparing the whole list shows that no frame is
  // missing, doubled or out of order.
  std::vector<std::int64_t> expected_indices(105);
  for (std::int64_t i = 0; i < 105; ++i) expected_indices[i] = i;
  EXPECT_EQ(summary->indices, expected_indices);
  EXPECT_EQ(summary->color_space, "bt709");
  EXPECT_EQ(summary->color_primaries, "bt709");
  // FFmpeg's name for the sRGB curve, which goes here with the BT.709 matrix and primaries.
  EXPECT_EQ(summary->color_transfer, "iec61966-2-1");
  EXPECT_EQ(summary->color_range, "tv");
  EXPECT_EQ(checked.size(), 105u);
  // gtest evaluates the message only on failure, so begin() is not read from an empty map.
  EXPECT_TRUE(failures.empty()) << failures.size() << " frames differ, first: frame " << failures.begin()->first
                                << ": " << failures.begin()->second;

  const auto bytes = read_all(path);
  // 320 x 240 may use 1000000 bits per second at most.
  EXPECT_LE(bytes.size() * 8, 7000000u);
  const auto boxes = top_level_boxes(bytes);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  // Both must be found before they are compared: a missing mdat gives end(), which counts as later
  // than moov and would pass the order check.
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat) << "the index comes before the frames";
  const auto facts = zarn::video::read_mp4_facts(bytes);
  ASSERT_TRUE(facts);
  EXPECT_EQ(*facts, (zarn::video::Mp4Facts{7000, 320, 240}));

  EXPECT_EQ(tmp_.names(), (std::set<std::string>{path.filename().string()})) << "nothing else is left behind";
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the encoder keeps the file private";
}

// The pointer's picture is a 16 x 16 green square with its hot spot at (5, 7).
TEST_F(X11Recording, ThePointerIsInTheFramesAtItsHotSpotUntilItIsHidden) {
  zarn::test::paint_root(x_.display(), screen_width, screen_height, [](int, int) { return 0x808080u; });
  zarn::test::set_root_pointer(x_.display(), PointerLook::Square);
  zarn::test::warp_pointer(x_.display(), area_under_test.x + 100, area_under_test.y + 80);
  const fs::path path = new_temp_file();
  ASSERT_FALSE(path.empty());

  zarn::test::ScriptedRecorder scripted(*recorder_);
  // The two changes split the 105 frames into runs of 35: 0 to 34, 35 to 69 and 70 to 104.
  scripted.after_grab[34] = [&] { zarn::test::warp_pointer(x_.display(), area_under_test.x + 2, area_under_test.y + 2); };
  scripted.after_grab[69] = [&] { zarn::test::set_root_pointer(x_.display(), PointerLook::Invisible); };
  const auto recorded = zarn::video::record_video_file(scripted, path, area_under_test);
  ASSERT_TRUE(recorded) << recorded.error();

  std::map<std::int64_t, std::string> failures;
  auto expect = [&](const YuvFrame& frame, int x, int y, Yuv colour) {
    // The tolerance is 8 instead of 4, for points as near as one pixel to the square's edge, where
    // compression and chroma shared between pixels mix the colours.
    if (auto same = looks_like(frame, x, y, colour, 8); !same) failures[frame.index] += same.message();
  };
  const auto summary = zarn::test::decode_video(path, 15, [&](const YuvFrame& frame) {
    if (frame.index <= 34) {
      // Hot spot at (100, 80): the square covers (95, 73) to (110, 88).
      expect(frame, 102, 80, green);
      expect(frame, 96, 74, green);
      expect(frame, 109, 87, green);
      expect(frame, 91, 80, grey);
      expect(frame, 114, 80, grey);
      expect(frame, 102, 69, grey);
      expect(frame, 102, 92, grey);
    } else if (frame.index <= 69) {
      // Hot spot at (2, 2): the square is cut by the frame's corner, covering up to (12, 10).
      expect(frame, 0, 0, green);
      expect(frame, 11, 9, green);
      expect(frame, 16, 4, grey);
      expect(frame, 4, 14, grey);
      // The square's old place must be grey again.
      expect(frame, 102, 80, grey);
    } else {
      // Samples every third pixel both ways over the whole frame, close enough that a 16 x 16
      // square left anywhere would be hit.
      for (int y = 0; y < frame.height; y += 3)
        for (int x = 0; x < frame.width; x += 3) expect(frame, x, y, grey);
    }
  });
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->frame_count, 105);
  // The text is cut at 400 characters, as the grid above can add up to 107 x 80 messages for one
  // frame.
  EXPECT_TRUE(failures.empty()) << failures.size() << " frames differ, first: frame " << failures.begin()->first
                                << ": " << failures.begin()->second.substr(0, 400);
}

// A new mosaic of 2 x 2 blocks in every frame wants three times the ceiling
// at constant quality (measured: 3.0 MB for the 7 seconds), yet fits under it
// at a coarser one.
TEST_F(X11Recording, ContentThatWantsMoreStaysUnderTheBitRateCeiling) {
  const fs::path path = new_temp_file();
  ASSERT_FALSE(path.empty());
  zarn::test::ScriptedRecorder scripted(*recorder_);
  for (std::int64_t frame = 0; frame < 105; ++frame) {
    // frame is captured by value, since the loop variable is gone when this runs. Painting follows
    // the grab, so the mosaic made after frame n first shows in frame n + 1, and frame 0 has none.
    scripted.after_grab[frame] = [&, frame] {
      zarn::test::paint_root(x_.display(), screen_width, screen_height, [frame](int x, int y) {
        return zarn::test::scrambled(x / 2, y / 2, static_cast<std::uint32_t>(frame) * 7919u);
      });
    };
  }
  const auto recorded = zarn::video::record_video_file(scripted, path, area_under_test);
  ASSERT_TRUE(recorded) << recorded.error();
  // 320 x 240 may use 1000000 bits per second: 7000000 bits for the 7
  // seconds and at most one second's buffer ahead of them.
  EXPECT_LE(fs::file_size(path) * 8, 8000000u);
  EXPECT_GE(fs::file_size(path) * 8, 4000000u) << "the mosaic did not reach the recording";
  const auto summary = zarn::test::decode_video(path, 15);
  ASSERT_TRUE(summary) << summary.error();
  // The ceiling must be met by coarser pictures, not by leaving frames out.
  EXPECT_EQ(summary->frame_count, 105);
}

// The file system refuses to let the file grow past 64 KB while it is
// written; changing noise makes it reach that within the first second.
TEST_F(X11Recording, AFileThatCannotGrowEndsTheRecordingWithTheSystemsText) {
  const fs::path path = new_temp_file();
  ASSERT_FALSE(path.empty());
  zarn::test::ScriptedRecorder scripted(*recorder_);
  std::int64_t grabs = 0;
  for (std::int64_t frame = 0; frame < 105; ++frame) {
    scripted.after_grab[frame] = [&, frame] {
      // Counts the grabs really made, which tells below whether the recording stopped early or ran
      // through all 105.
      ++grabs;
      zarn::test::paint_root(x_.display(), screen_width, screen_height, [frame](int x, int y) {
        return zarn::test::scrambled(x, y, static_cast<std::uint32_t>(frame) * 104729u);
      });
    };
  }
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit goes down. A process without privileges may raise it again as far as the
  // hard limit, which stays as it was.
  small.rlim_cur = 64 * 1024;
  // SIGXFSZ ends the process by default. With the signal ignored, a write past the limit fails
  // with EFBIG instead, whose text is the one expected below.
  const auto old_signal = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto recorded = zarn::video::record_video_file(scripted, path, area_under_test);
  // Put back before the result is asserted: both settings hold for the whole process, and a failed
  // ASSERT returns at once, which would leave later tests with the 64 KB limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_signal);

  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), "Could not make the video (File too large).");
  EXPECT_LT(grabs, 105) << "the grabbing stops at the encoder's failure";
  // The cut-off file itself stays under its name; record_video_file does not delete it on failure.
  EXPECT_EQ(tmp_.names(), (std::set<std::string>{path.filename().string()})) << "nothing else is left behind";
}

TEST_F(X11Recording, AFileThatCannotBeOpenedFailsWithTheSystemsText) {
  const fs::path path = new_temp_file();
  ASSERT_FALSE(path.empty());
  // The name must be free first, as create_directory cannot replace a file. Opening the directory
  // for writing then fails with EISDIR.
  fs::remove(path);
  fs::create_directory(path);
  const auto recorded = zarn::video::record_video_file(*recorder_, path, area_under_test);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), "Could not make the video (Is a directory).");
  EXPECT_EQ(tmp_.names(), (std::set<std::string>{path.filename().string()}));
}

}  // namespace
