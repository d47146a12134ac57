#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

#include "capture/capture_countdown.h"
#include "core/app.h"
#include "platform/screen.h"

namespace zarn {

// When the system cannot start the capture thread.
inline constexpr const char* capture_not_started = "Could not start the capture. Please try again.";
inline constexpr const char* desktop_asks_permission =
    "The desktop is asking whether Screen ZARN may take screenshots. Answer it to go on.";
inline constexpr const char* capture_waits_for_permission =
    "A capture is already waiting for your answer to the desktop's question.";

// Numbered like the shortcut actions.
// Text (copying the text of an area) has no shortcut, so no action of its own.
enum class CaptureKind { Area = 0, Full = 1, Video = 2, Annotate = 3, Text = 4 };
inline constexpr std::size_t capture_kind_count = 5;
enum class CaptureTrigger { Shortcut = 0, Tray = 1, Window = 2 };

// What a capture of one kind does on the capture thread, once the trigger's
// preparation is over: the picture to share, a cancel, a failure, or finished
// when the branch shared its result itself (a video).
using CaptureBranch = std::function<platform::CaptureOutcome()>;

// The capture thread and its branches, one per kind. The branches are added
// where the program is wired, so that each kind lives in the folder of its own.
class CaptureFlows {
 public:
  explicit CaptureFlows(App& app) : app_(app) {}
  CaptureFlows(const CaptureFlows&) = delete;
  CaptureFlows& operator=(const CaptureFlows&) = delete;

  // Before the first start only: the table is read from the capture threads.
  void add_branch(CaptureKind kind, CaptureBranch branch);

  // One capture at a time: a request while another runs is dropped (and
  // says so while the running one waits for the desktop's question), and
  // one during a countdown cancels it. A delay counts down before the capture.
  void start(CaptureKind kind, CaptureTrigger trigger, std::chrono::seconds delay = {});

  // Says at once when the desktop asks the user about screenshots.
  void follow_permission_questions();

 private:
  void run(CaptureKind kind, CaptureTrigger trigger, std::chrono::seconds delay);
  platform::CaptureOutcome take(CaptureKind kind) const;

  App& app_;
  std::array<CaptureBranch, capture_kind_count> branches_;
  CaptureCountdown countdown_;
};

}  // namespace zarn
