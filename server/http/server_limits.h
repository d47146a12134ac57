// What one client may cost the service: time, head and body sizes, and the
// share of memory and connections it can hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zarn::server {

struct ServerLimits {
  std::size_t max_head_bytes = 64u << 10;
  // From the moment a connection is ready for a request (accepted, or its
  // previous answer sent) to the end of the request's head. A silent or idle
  // connection is closed when it runs out.
  std::chrono::milliseconds request_time{10'000};
  // A body must keep arriving at this rate on average, with request_time of
  // slack: each byte buys its share of a second, and no more than
  // request_time can be saved up. A silent body is cut off after
  // request_time, whatever length it announced.
  std::uint64_t min_body_rate = 64u << 10;  // bytes per second
  // An answer must make progress at least this often.
  std::chrono::milliseconds write_stall{30'000};
  // After a refusal, how long the rest of what the client sends is read and
  // dropped, so that the answer is not lost to a reset.
  std::chrono::milliseconds linger{2'000};
  std::size_t max_connections = 16384;
  // Request heads and gathered bodies of all connections together, taken as
  // the bytes arrive (never for an announced length).
  std::size_t max_buffered_bytes = 256u << 20;
  // What one client address (an IPv6 /64) may hold of the two above; a
  // trusted proxy is not capped.
  std::size_t max_connections_per_address = 256;
  std::size_t max_buffered_bytes_per_address = 32u << 20;
  std::size_t quick_workers = 8;
  std::size_t password_workers = 2;
};

}  // namespace zarn::server
