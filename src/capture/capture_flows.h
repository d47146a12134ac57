#pragma once
#include <array>
#include <functional>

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
enum class CaptureKind { Area = 0, Full = 1, Video = 2, Annotate = 3 };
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
  // says so while the running one waits for the desktop's question).
  void start(CaptureKind kind, CaptureTrigger trigger);

  // Says at once when the desktop asks the user about screenshots.
  void follow_permission_questions();

 private:
  void run(CaptureKind kind, CaptureTrigger trigger);
  platform::CaptureOutcome take(CaptureKind kind) const;

  App& app_;
  std::array<CaptureBranch, 4> branches_;
};

}  // namespace zarn
