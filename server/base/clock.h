// The service's one clock, which tests can move forward.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zarn::server {

// Seconds since 1970, ahead by what the clock file says when one is set.
std::int64_t unix_now();
// Tests move the service's clock forward by writing seconds into this file, so
// that tokens and upload targets expire without waiting. Set once at start.
void set_clock_file(std::filesystem::path file);

}  // namespace zarn::server
