// Many HTTP clients on loopback asking as fast as their answers come back,
// each on a keep-alive connection of its own: what the service benchmarks
// measure with, whatever answers them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::bench {

// A connected loopback socket with TCP_NODELAY and 30 s send and receive
// limits, or -1.
int connect_loopback(int port);

// "GET path" to 127.0.0.1:port, with a Host field that a signed address
// (an object store's presigned one) accepts.
std::string get_request(int port, std::string_view path);

// Sends the request and reads one whole answer (head and Content-Length body)
// into `answer`; its status, or 0 on failure.
int exchange(int fd, const std::string& request, std::string& answer);

// A field of an answer's head (name without case), or empty; and its body.
std::string_view answer_field(std::string_view answer, std::string_view name);
std::string_view answer_body(std::string_view answer);

struct Outcome {
  std::vector<double> latencies_ms;  // sorted, of the answers with the expected status
  std::uint64_t failed = 0;          // no connection, no whole answer, or another status
  double seconds = 0;
};

// What the clients ask: a port and a path on it.
struct Target {
  int port = 0;
  std::string path;
};

// `clients` clients, client i asking targets[i % targets.size()], for
// `duration`. Two threads drive them with epoll, as a load generator on
// another machine would: the clients' own threads do not crowd the server's
// off the cores.
Outcome load(const std::vector<Target>& targets, int expected_status, int clients, std::chrono::milliseconds duration);

// The p-quantile (0..1) of sorted values, 0 when there are none.
double percentile(const std::vector<double>& sorted, double p);

}  // namespace zarn::bench
