// 200 clients at once against a real zarn-cloud's share page, and against a
// bare responder serving a fixed answer of the same size (the floor), each
// side for the same time on the same machine. Prints p50/p99 and failures;
// the last line is the ratio of the p99s. Run inside scripts/test-env:
//   bench-service-load [clients] [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/service_client.h"
#include "service_process.h"
#include "sign_in_helper.h"

namespace {

using Clock = std::chrono::steady_clock;

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends the request and reads one whole answer; its status, or 0 on failure.
int exchange(int fd, const std::string& request, std::string& buffer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  buffer.clear();
  std::size_t need = std::string::npos;
  char chunk[65536];
  while (need == std::string::npos || buffer.size() < need) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      const std::size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::size_t at = buffer.find("Content-Length: ");
      std::size_t length = 0;
      if (at != std::string::npos && at < end) std::from_chars(buffer.data() + at + 16, buffer.data() + end, length);
      need = end + 4 + length;
    }
  }
  int status = 0;
  std::from_chars(buffer.data() + 9, buffer.data() + 12, status);
  return status;
}

struct Outcome {
  std::vector<double> latencies_ms;
  std::uint64_t failed = 0;
  double seconds = 0;
};

// One client: its connection, what it has read of the answer, when it asked.
struct Client {
  int fd = -1;
  std::string buffer;
  std::size_t need = std::string::npos;  // bytes of the whole answer, once its head is in
  Clock::time_point asked;
};

// A few threads, each driving its share of the clients with epoll, as a load
// generator on another machine would: the clients' own threads do not crowd
// the service's off the two cores.
Outcome load(int port, const std::string& path, int clients, std::chrono::seconds duration) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr int threads_count = 2;
  std::mutex mutex;
  Outcome outcome;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + duration;
  for (int t = 0; t < threads_count; ++t) {
    const int mine_count = clients / threads_count + (t < clients % threads_count ? 1 : 0);
    threads.emplace_back([&, mine_count] {
      std::vector<double> latencies;
      std::uint64_t failed = 0;
      const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
      std::vector<Client> mine(static_cast<std::size_t>(mine_count));
      auto ask = [&](std::size_t i) {
        Client& c = mine[i];
        while (c.fd < 0) {
          c.fd = connect_loopback(port);
          if (c.fd < 0) {
            ++failed;
            if (Clock::now() >= end) return;
            continue;
          }
          epoll_event event{EPOLLIN, {.u64 = i}};
          ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
        }
        c.buffer.clear();
        c.need = std::string::npos;
        c.asked = Clock::now();
        if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          ++failed;
          ::close(c.fd);
          c.fd = -1;
        }
      };
      for (std::size_t i = 0; i < mine.size(); ++i) ask(i);
      epoll_event events[256];
      char chunk[65536];
      while (Clock::now() < end) {
        const int count = ::epoll_wait(epoll, events, 256, 100);
        for (int e = 0; e < count; ++e) {
          const std::size_t i = events[e].data.u64;
          Client& c = mine[i];
          const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
          if (n <= 0) {
            ++failed;
            ::close(c.fd);
            c.fd = -1;
            ask(i);
            continue;
          }
          c.buffer.append(chunk, static_cast<std::size_t>(n));
          if (c.need == std::string::npos) {
            const std::size_t head_end = c.buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const std::size_t at = c.buffer.find("Content-Length: ");
            std::size_t length = 0;
            if (at != std::string::npos && at < head_end) {
              std::from_chars(c.buffer.data() + at + 16, c.buffer.data() + head_end, length);
            }
            c.need = head_end + 4 + length;
          }
          if (c.buffer.size() < c.need) continue;
          int status = 0;
          std::from_chars(c.buffer.data() + 9, c.buffer.data() + 12, status);
          if (status == 200) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.asked).count());
          } else {
            ++failed;
          }
          if (Clock::now() < end) ask(i);
        }
      }
      for (Client& c : mine) {
        if (c.fd >= 0) ::close(c.fd);
      }
      ::close(epoll);
      std::lock_guard lock(mutex);
      outcome.latencies_ms.insert(outcome.latencies_ms.end(), latencies.begin(), latencies.end());
      outcome.failed += failed;
    });
  }
  for (auto& thread : threads) thread.join();
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(outcome.latencies_ms.begin(), outcome.latencies_ms.end());
  return outcome;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void report(const char* side, const Outcome& o) {
  std::printf("%-7s %8zu requests, %4llu failed, %9.0f requests/s, p50 %7.2f ms, p99 %7.2f ms\n", side,
              o.latencies_ms.size(), static_cast<unsigned long long>(o.failed),
              static_cast<double>(o.latencies_ms.size()) / o.seconds, percentile(o.latencies_ms, 0.50),
              percentile(o.latencies_ms, 0.99));
}

// The floor: one thread, epoll, the same answer to every request it reads.
class BareResponder {
 public:
  explicit BareResponder(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, SOMAXCONN);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BareResponder() {
    stop_.store(true);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.fd = listener_}};
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener_, &event);
    epoll_event events[256];
    char buffer[65536];
    while (!stop_.load()) {
      const int count = ::epoll_wait(epoll, events, 256, 100);
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            epoll_event added{EPOLLIN, {.fd = client}};
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
          }
          continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fd);
          continue;
        }
        // One request per read: the clients send one and wait for its answer.
        ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    }
    ::close(epoll);
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace cloud = zarn::cloud;
  const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::chrono::seconds duration(argc > 2 ? std::atoi(argv[2]) : 10);

  cloud::testing::ServiceProcess service;
  auto tokens = cloud::testing::sign_in(service.identity_config(), "load@example.com", "correct horse battery");
  if (!tokens) {
    std::fprintf(stderr, "bench-service-load: sign-in failed: %s\n", tokens.error().c_str());
    return 1;
  }
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.resize(4096, 0x42);
  auto started = cloud::start_upload(service.service_config(), tokens->access_token,
                                     cloud::Metadata{.bytes = png.size(), .width = 64, .height = 64});
  if (!started || !cloud::send_upload(service.service_config(), started->upload, png) ||
      !cloud::confirm_upload(service.service_config(), tokens->access_token, started->id)) {
    std::fprintf(stderr, "bench-service-load: could not share a picture\n");
    return 1;
  }
  const std::string path = started->url.substr(service.base_url().size());

  // The floor answers with exactly what the service answers.
  const int probe = connect_loopback(service.port());
  std::string page;
  if (probe < 0 || exchange(probe, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", page) != 200) {
    std::fprintf(stderr, "bench-service-load: the share page does not answer\n");
    return 1;
  }
  ::close(probe);

  std::printf("bench-service-load: %d clients, %lld s per side, share page of %zu bytes\n", clients,
              static_cast<long long>(duration.count()), page.size());
  Outcome floor;
  {
    BareResponder responder(page);
    floor = load(responder.port(), path, clients, duration);
  }
  report("floor", floor);
  const Outcome served = load(service.port(), path, clients, duration);
  report("service", served);
  const double ratio = percentile(served.latencies_ms, 0.99) / std::max(percentile(floor.latencies_ms, 0.99), 1e-3);
  std::printf("service-load: p99 %.2f ms vs floor %.2f ms = %.2fx, %llu failed of %zu\n",
              percentile(served.latencies_ms, 0.99), percentile(floor.latencies_ms, 0.99), ratio,
              static_cast<unsigned long long>(served.failed), served.latencies_ms.size() + served.failed);
  return served.failed == 0 && floor.failed == 0 ? 0 : 1;
}
