/*
 * Checks how program arguments become a launch, which has a kind, a request and a delay in
 * seconds, or are refused with an error text. Each table of argument lists is run through
 * read_command_line, and the loops check which of the two came back before they read it. Accepted
 * lists are compared by field, refused ones by their message. The help and version texts are
 * checked on their own.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn::app {
namespace {

using platform::InstanceRequest;

TEST(CommandLine, EachOptionIsOneRequestOrText) {
  struct Case {
    std::vector<std::string_view> arguments;
    LaunchKind kind;
    InstanceRequest request;
  };
  // Help and version launches still carry a request, and it must be Show, the same as for an empty
  // command line.
  const std::vector<Case> cases{
      {{}, LaunchKind::Request, InstanceRequest::Show},
      {{"--area"}, LaunchKind::Request, InstanceRequest::Area},
      {{"--full"}, LaunchKind::Request, InstanceRequest::Full},
      {{"--annotate"}, LaunchKind::Request, InstanceRequest::Annotate},
      {{"--video"}, LaunchKind::Request, InstanceRequest::Video},
      {{"--text"}, LaunchKind::Request, InstanceRequest::Text},
      {{"--help"}, LaunchKind::Help, InstanceRequest::Show},
      {{"-h"}, LaunchKind::Help, InstanceRequest::Show},
      {{"--version"}, LaunchKind::Version, InstanceRequest::Show},
  };
  for (const auto& c : cases) {
    // The first case has no arguments, and front() on an empty vector is undefined, so the trace
    // needs a name of its own.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    auto launch = read_command_line(c.arguments);
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->kind, c.kind);
    EXPECT_EQ(launch->request, c.request);
  }
}

TEST(CommandLine, ADelayGoesWithAnyCaptureOptionOnEitherSide) {
  struct Case {
    std::vector<std::string_view> arguments;
    InstanceRequest request;
    std::uint32_t delay;
  };
  // Covers both spellings, a separate value and one after '=', and both ends of the range, 1 and
  // 60. Without the option the delay must be 0.
  const std::vector<Case> cases{
      {{"--full", "--delay", "2"}, InstanceRequest::Full, 2}, {{"--delay", "60", "--area"}, InstanceRequest::Area, 60},
      {{"--delay=1", "--text"}, InstanceRequest::Text, 1},    {{"--video", "--delay=5"}, InstanceRequest::Video, 5},
      {{"--annotate"}, InstanceRequest::Annotate, 0},
  };
  for (const auto& c : cases) {
    auto launch = read_command_line(c.arguments);
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->kind, LaunchKind::Request);
    EXPECT_EQ(launch->request, c.request);
    EXPECT_EQ(launch->delay_seconds, c.delay);
  }
}

TEST(CommandLine, UnknownOptionsAndMoreThanOneAreRefusedWithAPointerToTheHelp) {
  const std::vector<std::vector<std::string_view>> refused{
      {"--areas"},
      {"area"},
      {""},
      {"--area", "--full"},
      {"--help", "--version"},
      // A delay outside 1 to 60 seconds, not a number, twice, or without a capture.
      {"--full", "--delay", "0"},
      {"--full", "--delay", "61"},
      {"--full", "--delay", "2s"},
      {"--full", "--delay", "-3"},
      {"--full", "--delay"},
      {"--full", "--delay=", "--text"},
      {"--full", "--delay=2", "--delay=3"},
      {"--delay", "2"},
      {"--help", "--delay", "2"}};
  for (const auto& arguments : refused) {
    auto launch = read_command_line(arguments);
    // Every list here needs at least one argument, because the failure message reads front().
    ASSERT_FALSE(launch) << arguments.front();
    EXPECT_NE(launch.error().find("Try 'screen-zarn --help'"), std::string::npos) << launch.error();
  }
  // The loop looks only for the pointer to the help; this pins the whole message, including the
  // option it names.
  EXPECT_EQ(read_command_line(std::vector<std::string_view>{"--areas"}).error(),
            "screen-zarn: unknown option --areas\nTry 'screen-zarn --help' for the options.");
}

TEST(CommandLine, HelpNamesEveryOptionAndVersionNamesTheProgram) {
  const std::string help = help_text();
  for (const char* option : {"--area", "--full", "--annotate", "--video", "--text", "--delay", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_TRUE(version_text().starts_with("Screen ZARN ")) << version_text();
}

}  // namespace
}  // namespace zarn::app
