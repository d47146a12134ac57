/*
 * Supplies the two still-picture kinds: each branch gets pixels from the screen and encodes them
 * as PNG, and passes a failure on with its message. Both keep a reference to the screen, which
 * must outlive the flows.
 */
#include "capture/screenshot_branches.h"

#include "image/screen_picture.h"

namespace zarn {

using platform::CaptureOutcome;

CaptureOutcome capture_area_picture(platform::Screen& screen) {
  platform::Selection selection = screen.select_area();
  if (selection.is_cancelled()) return CaptureOutcome::cancelled();
  if (selection.is_failed()) return CaptureOutcome::failed(selection.message);
  // The selection is cut from the frozen picture, not from a new grab; its bitmap is released
  // right after the crop.
  CaptureOutcome outcome = image::crop_to_png(selection.frozen.bitmap, selection.rect);
  selection.frozen.bitmap.reset();
  return outcome;
}

CaptureOutcome grab_full_screen(platform::Screen& screen) {
  auto monitor = screen.read_monitor_under_pointer();
  if (!monitor) return CaptureOutcome::failed(monitor.error());
  return image::monitor_to_png(**monitor);
}

void add_screenshot_branches(CaptureFlows& flows, platform::Screen& screen) {
  flows.add_branch(CaptureKind::Area, [&screen] { return capture_area_picture(screen); });
  flows.add_branch(CaptureKind::Full, [&screen] { return grab_full_screen(screen); });
}

}  // namespace zarn
