#pragma once
// Small helpers of the tests that run the real program and its tools as child
// processes: reading what they wrote, and waiting for what they do in their own time.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zarn::test {

// A finished child: its exit code (128 + signal when killed) and what it printed.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without the line break a command prints after its one line of output.
inline std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Polls a condition that the program reaches in its own time; the limit of a
// minute only keeps a broken program from hanging the test.
template <typename Check>
bool eventually(Check check) {
  for (int i = 0; i < 600; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace zarn::test
