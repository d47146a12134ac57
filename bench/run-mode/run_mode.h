// How much a benchmark measures: the full run, or its quick mode, a few rounds
// on small sizes that CTest runs so that a change which breaks a benchmark
// fails the build instead of going unnoticed until someone measures again.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::bench {

enum class RunMode { Full, Quick };

// The command line after the program's name, without --quick.
struct Arguments {
  RunMode mode = RunMode::Full;
  std::vector<std::string> rest;
};

inline Arguments read_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--quick") {
      arguments.mode = RunMode::Quick;
    } else {
      arguments.rest.emplace_back(argv[i]);
    }
  }
  return arguments;
}

inline bool has_flag(const Arguments& arguments, std::string_view flag) {
  return std::ranges::find(arguments.rest, flag) != arguments.rest.end();
}

}  // namespace zarn::bench
