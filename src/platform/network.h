#pragma once
#include <functional>
#include <memory>

namespace zarn::platform {

// Watches the computer's network for as long as it lives.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
};

// Calls `came_back` on the event-loop thread each time the network becomes
// available after it was not. Call it on the event-loop thread.
std::unique_ptr<NetworkWatch> watch_network(std::function<void()> came_back);

}  // namespace zarn::platform
