/*
 * Turns the argument list into a Launch or into a refusal text for the terminal. --delay is first
 * taken out of a copy of the arguments, wherever it stands, so that the rest can be judged as at
 * most one option; that option is then looked up and the delay joined to it. Refusals travel as
 * the error of std::expected and end with a hint at --help. Nothing here prints or exits: streams
 * and exit codes are the caller's.
 */
#include "app/command_line.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace zarn::app {
namespace {

using platform::InstanceRequest;

struct RequestOption {
  std::string_view option;
  InstanceRequest request;
};

// The count is stated, so a new option needs it raised along with its row. A count larger than the
// rows would leave entries with an empty name, which an empty argument would match. help_text is
// written by hand and needs its own line.
constexpr std::array<RequestOption, 5> request_options{{
    {"--area", InstanceRequest::Area},
    {"--full", InstanceRequest::Full},
    {"--annotate", InstanceRequest::Annotate},
    {"--video", InstanceRequest::Video},
    {"--text", InstanceRequest::Text},
}};

constexpr std::string_view delay_option = "--delay";
constexpr const char* help_pointer = "\nTry 'screen-zarn --help' for the options.";

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text) + help_pointer); }

std::expected<Launch, std::string> read_option(std::string_view option) {
  if (option == "--help" || option == "-h") return Launch{LaunchKind::Help};
  if (option == "--version") return Launch{LaunchKind::Version};
  for (const auto& known : request_options) {
    if (option == known.option) return Launch{LaunchKind::Request, known.request};
  }
  return refused("screen-zarn: unknown option " + std::string(option));
}

std::expected<std::uint32_t, std::string> read_delay(std::string_view text) {
  std::uint32_t seconds = 0;
  // from_chars skips no spaces and takes no sign for an unsigned type. "5s" reads as 5 but stops
  // before the s, so the end check refuses it; a number beyond 32 bits gives an error instead of
  // wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || seconds < smallest_delay ||
      seconds > largest_delay) {
    return refused("screen-zarn: --delay takes a whole number of seconds from 1 to 60, not '" + std::string(text) +
                   "'.");
  }
  return seconds;
}

// Takes "--delay N" or "--delay=N" out of the arguments; none leaves them as they are.
std::expected<std::optional<std::uint32_t>, std::string> take_delay(std::vector<std::string_view>& arguments) {
  std::optional<std::uint32_t> delay;
  // The index moves on only past arguments that stay. With "--delay 5 --full" the first two are
  // erased at index 0, and "--full" is then read at that same index.
  for (std::size_t i = 0; i < arguments.size();) {
    const std::string_view argument = arguments[i];
    std::optional<std::string_view> value;
    std::size_t taken = 1;
    if (argument == delay_option) {
      if (i + 1 >= arguments.size()) return refused("screen-zarn: --delay needs a number of seconds.");
      // The next argument is the value whatever it looks like, so "--delay --full" is refused by
      // read_delay as not a number.
      value = arguments[i + 1];
      taken = 2;
    } else if (argument.starts_with("--delay=")) {
      // "--delay=" gives an empty value, not a missing one, and read_delay refuses it.
      value = argument.substr(delay_option.size() + 1);
    }
    if (!value) {
      ++i;
      continue;
    }
    if (delay) return refused("screen-zarn: give --delay once.");
    auto seconds = read_delay(*value);
    if (!seconds) return std::unexpected(seconds.error());
    delay = *seconds;
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.begin() + static_cast<std::ptrdiff_t>(i + taken));
  }
  return delay;
}

}  // namespace

std::expected<Launch, std::string> read_command_line(std::span<const std::string_view> given) {
  std::vector<std::string_view> arguments(given.begin(), given.end());
  auto delay = take_delay(arguments);
  if (!delay) return std::unexpected(delay.error());
  // The outer test asks for an error, the inner one for a delay that was not given. With neither
  // option nor delay, the default Launch shows the main window.
  if (arguments.empty() && !*delay) return Launch{};
  if (arguments.size() > 1) return refused("screen-zarn: give at most one option besides --delay.");
  if (arguments.empty()) return refused("screen-zarn: --delay goes with a capture option, such as --full.");
  auto launch = read_option(arguments.front());
  // Passes on an unknown option's refusal as well as an option without a delay, whose
  // delay_seconds stays 0.
  if (!launch || !*delay) return launch;
  if (launch->kind != LaunchKind::Request) {
    return refused("screen-zarn: --delay goes with a capture option, such as --full.");
  }
  launch->delay_seconds = **delay;
  return launch;
}

std::string help_text() {
  return "Usage: screen-zarn [OPTION] [--delay SECONDS]\n"
         "Captures the screen and shares the link. Without an option, starts Screen ZARN\n"
         "or shows the main window of the one already running.\n"
         "\n"
         "  --area       capture an area\n"
         "  --full       capture the whole screen\n"
         "  --annotate   capture an area and annotate it\n"
         "  --video      record a video of an area\n"
         "  --text       copy the text of an area\n"
         "  --delay SECONDS\n"
         "               count down 1 to 60 seconds before the capture; Esc or\n"
         "               another capture request cancels the countdown\n"
         "  --help       show this help and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "The capture options go to the running Screen ZARN (started if need be); bind\n"
         "them to keys in the desktop's keyboard settings where its own shortcuts cannot\n"
         "be set.\n";
}

std::string version_text() { return std::string("Screen ZARN ") + ZARN_VERSION + "\n"; }

}  // namespace zarn::app
