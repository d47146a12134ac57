/*
 * Maps command names to capture kinds and starts them with the Window trigger, which hides the
 * main window before the grab.
 */
#include "capture/capture_commands.h"

namespace zarn {

void register_capture_commands(CommandTable& table, CaptureFlows& flows) {
  const std::pair<const char*, CaptureKind> buttons[] = {
      {"capture_area", CaptureKind::Area},  {"capture_full", CaptureKind::Full},
      {"record_video", CaptureKind::Video}, {"capture_and_annotate", CaptureKind::Annotate},
      {"copy_text", CaptureKind::Text},
  };
  for (const auto& [name, kind] : buttons) {
    // kind is copied, since the array ends with this function; flows must outlive the table's use.
    table.add(name, CommandThread::EventLoop, [&flows, kind](const Args&) {
      flows.start(kind, CaptureTrigger::Window);
      return null_result();
    });
  }
}

}  // namespace zarn
