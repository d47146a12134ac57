#pragma once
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
};

// At most one option; anything else is refused with a message for the terminal.
std::expected<Launch, std::string> read_command_line(std::span<const std::string_view> arguments);

std::string help_text();
std::string version_text();

}  // namespace zarn::app
