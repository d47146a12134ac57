#pragma once
#include <filesystem>
#include <string>

namespace zarn::test {

// A display name no X server on this machine has taken: neither its socket nor
// its lock file exists. For checks that need a display nobody answers on.
inline std::string unused_display() {
  for (int n = 4000; n < 6000; ++n) {
    const std::string number = std::to_string(n);
    std::error_code ignored;
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number, ignored) &&
        !std::filesystem::exists("/tmp/.X" + number + "-lock", ignored)) {
      return ":" + number;
    }
  }
  return {};
}

}  // namespace zarn::test
