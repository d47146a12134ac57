/*
 * Turns the arguments into a Launch or an error text and leaves printing and exit codes to the
 * caller. The argument count is settled first; a single argument then goes to read_option, which
 * tries the text options before the capture table.
 */
#include "app/command_line.h"

#include <array>

namespace zarn::app {
namespace {

using platform::InstanceRequest;

struct RequestOption {
  std::string_view option;
  InstanceRequest request;
};

// A new capture option needs a row here, a larger array size and a line in help_text. A size
// larger than the rows would leave an empty option name, which an empty argument would match.
constexpr std::array<RequestOption, 4> request_options{{
    {"--area", InstanceRequest::Area},
    {"--full", InstanceRequest::Full},
    {"--annotate", InstanceRequest::Annotate},
    {"--video", InstanceRequest::Video},
}};

std::expected<Launch, std::string> read_option(std::string_view option) {
  if (option == "--help" || option == "-h") return Launch{LaunchKind::Help};
  if (option == "--version") return Launch{LaunchKind::Version};
  for (const auto& known : request_options) {
    // Only the exact text matches: "--area=1" ends in the error below.
    if (option == known.option) return Launch{LaunchKind::Request, known.request};
  }
  return std::unexpected("screen-zarn: unknown option " + std::string(option) +
                         "\nTry 'screen-zarn --help' for the options.");
}

}  // namespace

std::expected<Launch, std::string> read_command_line(std::span<const std::string_view> arguments) {
  // The default Launch is a Request to Show, the plain start.
  if (arguments.empty()) return Launch{};
  if (arguments.size() > 1) {
    // Even two valid options, such as "--help --version", are refused.
    return std::unexpected(
        std::string("screen-zarn: give at most one option.\nTry 'screen-zarn --help' for the options."));
  }
  return read_option(arguments.front());
}

std::string help_text() {
  return "Usage: screen-zarn [OPTION]\n"
         "Captures the screen and shares the link. Without an option, starts Screen ZARN\n"
         "or shows the main window of the one already running.\n"
         "\n"
         "  --area       capture an area\n"
         "  --full       capture the whole screen\n"
         "  --annotate   capture an area and annotate it\n"
         "  --video      record a video of an area\n"
         "  --help       show this help and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "The capture options go to the running Screen ZARN (started if need be); bind\n"
         "them to keys in the desktop's keyboard settings where its own shortcuts cannot\n"
         "be set.\n";
}

std::string version_text() { return std::string("Screen ZARN ") + ZARN_VERSION + "\n"; }

}  // namespace zarn::app
