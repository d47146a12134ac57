#include "base/clock.h"

#include <chrono>
#include <fstream>

namespace zarn::server {
namespace {

std::filesystem::path clock_file;

// Whole seconds from the clock file; none (a missing or unreadable file) is zero.
std::int64_t clock_file_offset() {
  if (clock_file.empty()) return 0;
  std::ifstream in(clock_file);
  std::int64_t seconds = 0;
  return in >> seconds ? seconds : 0;
}

}  // namespace

void set_clock_file(std::filesystem::path file) { clock_file = std::move(file); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
         clock_file_offset();
}

}  // namespace zarn::server
