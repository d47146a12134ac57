#pragma once
// The program's one instance in the user's session. A later launch hands its
// request to the running program and ends; the desktop learns of finished
// captures through notifications that the running program sends.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zarn::platform {

// What a launch asks of the program: its main window, or a capture of one kind.
enum class InstanceRequest { Show, Area, Full, Annotate, Video, Text };

// A request and the seconds to count down before a capture starts (0: at once).
struct TimedRequest {
  InstanceRequest request = InstanceRequest::Show;
  std::uint32_t delay_seconds = 0;
  friend bool operator==(const TimedRequest&, const TimedRequest&) = default;
};

// Whether this launch is the program, or handed its request to the running one.
enum class InstanceRole { Running, HandedOver };

// A button of a notification; `run` is called on the event-loop thread.
struct NotificationAction {
  std::string label;
  std::function<void()> run;
};

// Messages to the user outside the program's windows.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // From any thread. `picture` is a PNG shown with the text, or empty. A
  // desktop without a notification service shows nothing; that is no error.
  virtual void notify(const std::string& text, std::span<const std::uint8_t> picture) = 0;
  // The same with a button of its own beside the click that shows the main
  // window. A service that shows no buttons shows the text alone.
  virtual void notify_with_action(const std::string& text, std::span<const std::uint8_t> picture,
                                  NotificationAction action) {
    (void)action;
    notify(text, picture);
  }
};

class Instance {
 public:
  virtual ~Instance() = default;
  // Called on the event-loop thread for each request of a later launch (and
  // for a click on a notification); requests that came before the handler
  // are delivered at once.
  virtual void set_request_handler(std::function<void(TimedRequest)> handler) = 0;
  virtual Notifier& notifier() = 0;
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Running;
  std::unique_ptr<Instance> instance;  // when running
};

// Claims the program's name on the session bus before the display is opened,
// or hands `request` to the program that holds it. Without a session bus the
// launch runs on its own.
std::expected<InstanceClaim, std::string> claim_instance(TimedRequest request);

}  // namespace zarn::platform
