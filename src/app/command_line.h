#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/instance.h"

namespace zarn::app {

// What the command line asks: a request for the program (the running one, or
// this launch when none runs), or a text to print before ending.
enum class LaunchKind { Request, Help, Version };

struct Launch {
  LaunchKind kind = LaunchKind::Request;
  platform::InstanceRequest request = platform::InstanceRequest::Show;
  std::uint32_t delay_seconds = 0;  // a countdown before the capture; 0 for none
};

// The seconds that --delay takes.
inline constexpr std::uint32_t smallest_delay = 1;
inline constexpr std::uint32_t largest_delay = 60;

// At most one option, and --delay with a capture option; anything else is
// refused with a message for the terminal.
std::expected<Launch, std::string> read_command_line(std::span<const std::string_view> arguments);

std::string help_text();
std::string version_text();

}  // namespace zarn::app
