/*
 * Runs a video capture from the selection of an area to the sharing of the file. The frozen
 * selection supplies both the poster and the area's place on the screen; the recording goes to a
 * temporary file, which is read into memory, deleted and examined for its duration and size before
 * it is shared. A cancelled or failed selection, a failed recording or an unreadable file ends the
 * flow early with an outcome for the caller. The indicator window opens from a callback during the
 * recording and is closed once the recording returns.
 */
#include "video/video_branch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "image/screen_picture.h"
#include "video/indicator_placement.h"
#include "video/mp4_facts.h"
#include "video/record_video.h"
#include "video/video_messages.h"
#include "video/video_share.h"

namespace zarn::video {

namespace {

using namespace std::chrono_literals;
using platform::CaptureOutcome;

constexpr std::uint32_t smallest_side = 16;

// Clears the lowest bit, so 101 becomes 100 and 100 stays. A side of at least 16 cannot fall below
// 16 this way, which keeps the result within what record_video_file accepts.
std::uint32_t even(std::uint32_t value) { return value & ~std::uint32_t{1}; }

// The indicator is a courtesy: a recording goes on without it.
bool show_indicator(platform::Windows& windows, const platform::VideoArea& area) {
  const auto monitor = windows.monitor_at(area.x, area.y);
  if (!monitor) return false;
  const IndicatorPosition place = place_indicator(area, *monitor);
  // An indicator left under the same label is closed before a new one is created.
  if (windows.exists(recording_window_label)) windows.close(recording_window_label);
  return windows.create(indicator_window_options(static_cast<int>(place.x), static_cast<int>(place.y))).has_value();
}

// The file is read and deleted whatever the recording's result; a file that
// cannot be read leaves no bytes.
std::vector<std::uint8_t> take_file(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  {
    // The inner block closes the stream before the removal, because Windows normally refuses to
    // delete a file that is still open.
    std::ifstream in(path, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) bytes.clear();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return bytes;
}

}  // namespace

platform::WindowOptions indicator_window_options(int x, int y) {
  platform::WindowOptions window;
  window.label = recording_window_label;
  window.page = "recording.html?seconds=7";
  window.title = "Screen ZARN";
  // The same size as indicator_width and indicator_height; change them together, or the placement
  // no longer fits the window.
  window.width = 210;
  window.height = 36;
  window.resizable = false;
  window.decorations = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  window.focused = false;
  window.position = std::pair{x, y};
  return window;
}

CaptureOutcome record_and_share(App& app, platform::VideoRecorder& recorder) {
  if (app.services.screen == nullptr) return CaptureOutcome::failed(platform::no_screen);
  platform::Selection selection = app.services.screen->select_area();
  if (selection.is_cancelled()) return CaptureOutcome::cancelled();
  if (selection.is_failed()) return CaptureOutcome::failed(selection.message);
  if (selection.rect.width < smallest_side || selection.rect.height < smallest_side) return CaptureOutcome::cancelled();

  platform::CropRect rect = selection.rect;
  rect.width = even(rect.width);
  rect.height = even(rect.height);
  CaptureOutcome poster = image::crop_to_png(selection.frozen.bitmap, rect);
  // The poster is already cut out, so the full bitmap need not stay in memory while recording. The
  // origin beside it is still read below.
  selection.frozen.bitmap.reset();
  if (!poster.is_captured()) return poster;
  // The rectangle counts from the bitmap's corner, the area from the desktop's origin: an origin_x
  // of -1920 and a rect.x of 100 give -1820.
  const platform::VideoArea area{selection.frozen.origin_x + static_cast<std::int32_t>(rect.x),
                                 selection.frozen.origin_y + static_cast<std::int32_t>(rect.y),
                                 static_cast<std::int32_t>(rect.width), static_cast<std::int32_t>(rect.height)};

  std::this_thread::sleep_for(250ms);
  auto path = temp_video_path(recorder);
  if (!path) return CaptureOutcome::failed(path.error());
  // Shown, and counting down, once the recording really starts: a desktop's
  // question which monitor to share comes first and may take the user a while.
  bool indicator = false;
  auto recorded = record_video_file(recorder, *path, area, steady_pacing_clock(), [&] {
    indicator = app.services.windows != nullptr && show_indicator(*app.services.windows, area);
  });
  if (indicator) app.services.windows->close(recording_window_label);
  // Taken before the result is checked, so the temporary file is also removed after a failed
  // recording.
  const std::vector<std::uint8_t> file = take_file(*path);
  if (!recorded) return CaptureOutcome::failed(recorded.error());

  const auto facts = read_mp4_facts(file);
  if (!facts) return CaptureOutcome::failed(recording_unreadable);
  // share_video returns nothing and reports its problems as notices, so the outcome is finished
  // even when the upload fails.
  share_video(app, file, *facts, poster.capture);
  return CaptureOutcome::finished();
}

void add_video_branch(CaptureFlows& flows, App& app, platform::VideoRecorder& recorder) {
  // Both references are kept in the stored branch, so the app and the recorder must outlive it.
  flows.add_branch(CaptureKind::Video, [&app, &recorder] { return record_and_share(app, recorder); });
}

}  // namespace zarn::video
