/*
 * Reads the command line, prints help or version to stdout, and gives a request to run, whose
 * result becomes the exit code. A refused command line goes to stderr with code 2, apart from the
 * 1 of a failed start.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"

namespace {

int launch(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto launch = zarn::app::read_command_line(arguments);
  if (!launch) {
    std::fprintf(stderr, "%s\n", launch.error().c_str());
    return 2;
  }
  switch (launch->kind) {
    case zarn::app::LaunchKind::Help:
      std::fputs(zarn::app::help_text().c_str(), stdout);
      return 0;
    case zarn::app::LaunchKind::Version:
      std::fputs(zarn::app::version_text().c_str(), stdout);
      return 0;
    case zarn::app::LaunchKind::Request:
      break;
  }
  return zarn::app::run({launch->request, launch->delay_seconds});
}

}  // namespace

int main(int argc, char** argv) {
  int code = launch(argc, argv);
  // Threads of unfinished flows end with the process; static destructors must
  // not run underneath them.
  std::fflush(nullptr);
  // _Exit writes out no buffered streams, hence the flush before it.
  std::_Exit(code);
}
