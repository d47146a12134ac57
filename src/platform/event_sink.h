#pragma once
#include <string>
#include <string_view>

namespace zarn::platform {

// Delivers an event to every page that listens to it. The payload is JSON text.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace zarn::platform
