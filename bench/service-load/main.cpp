// 200 clients at once against a real zarn-cloud's share page, and against a
// bare responder serving a fixed answer of the same size (the floor), each
// side for the same time on the same machine; then the service again while
// 4000 hostile connections (silent upload and watermark heads, from
// addresses of their own, reopened as the service closes them) are held.
// Prints p50/p99 and failures; the last line is the ratio of the service's
// p99 to the floor's. Run inside scripts/test-env:
//   bench-service-load [clients] [seconds] [hostile]
//   bench-service-load --quick     16 clients, 1 s per side, 400 hostile: that the page still answers
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cloud/service_client.h"
#include "http_load.h"
#include "run_mode.h"
#include "service_process.h"
#include "sign_in_helper.h"

namespace {

using zarn::bench::Outcome;
using zarn::bench::percentile;

// Latencies are kept for answered requests alone, as the sum of both counts in main's last line
// shows, so the rate leaves failures out: 50000 latencies over 10 s print 5000 requests/s, however
// many failed.
void report(const char* side, const Outcome& o) {
  std::printf("%-7s %8zu requests, %4llu failed, %9.0f requests/s, p50 %7.2f ms, p99 %7.2f ms\n", side,
              o.latencies_ms.size(), static_cast<unsigned long long>(o.failed),
              static_cast<double>(o.latencies_ms.size()) / o.seconds, percentile(o.latencies_ms, 0.50),
              percentile(o.latencies_ms, 0.99));
}

// The floor: one thread, epoll, the same answer to every request it reads.
class BareResponder {
 public:
  // The socket is already listening when the constructor returns, so clients may connect at once:
  // the kernel queues them until serve() accepts.
  explicit BareResponder(std::string answer) : answer_(std::move(answer)) {
    // Non-blocking, so that the accept loop in serve() ends with -1 once the queue is empty
    // instead of holding up the only thread.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays 0 here, which makes bind pick a free one; getsockname then writes the chosen
    // port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, SOMAXCONN);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() reads listener_ from its first lines on.
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes before the close, so the loop never polls or accepts on a closed listener.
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
      // The 100 ms limit lets the loop see stop_ even when no client sends anything.
      const int count = ::epoll_wait(epoll, events, 256, 100);
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          // One wake-up can stand for many waiting connections, so the queue is drained. On Linux
          // the accepted sockets don't inherit the listener's non-blocking mode, so the send below
          // waits for buffer room.
          for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            epoll_event added{EPOLLIN, {.fd = client}};
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
          }
          continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the client closed its end, a negative value an error.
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

  // The whole HTTP answer, status line and headers included, sent as it is.
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor's thread sets it while serve() reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Connections that send a request head announcing a large body and then
// nothing, each from a loopback address of its own (127.3.x.y) as a botnet's
// would be; one the service closes is opened again at once, as an attacker
// would, for as long as the crowd stands.
class HostileCrowd {
 public:
  HostileCrowd(int port, int size, std::vector<std::string> heads) : port_(port), heads_(std::move(heads)) {
    for (int i = 0; i < size; ++i) fds_.push_back(open(static_cast<std::size_t>(i)));
    thread_ = std::thread([this] { keep_up(); });
  }
  ~HostileCrowd() {
    stop_.store(true);
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int held() const {
    return static_cast<int>(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
  }
  std::uint64_t reopened() const { return reopened_.load(); }

 private:
  int open(std::size_t index) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f030000u | static_cast<std::uint32_t>(1 + index));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port_));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string& head = heads_[index % heads_.size()];
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void keep_up() {
    std::vector<pollfd> watched(fds_.size());
    while (!stop_.load()) {
      for (std::size_t i = 0; i < fds_.size(); ++i) watched[i] = {fds_[i], POLLIN, 0};
      if (::poll(watched.data(), watched.size(), 200) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (watched[i].fd < 0 || watched[i].revents == 0) continue;
        ::close(fds_[i]);
        fds_[i] = open(i);
        reopened_.fetch_add(1);
      }
    }
  }

  const int port_;
  const std::vector<std::string> heads_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> reopened_{0};
  std::thread thread_;
};

struct Plan {
  int clients = 200;
  std::chrono::seconds duration{10};  // per side
  int hostile = 4000;
};

Plan plan_for(const zarn::bench::Arguments& arguments) {
  if (arguments.mode == zarn::bench::RunMode::Quick) {
    return {.clients = 16, .duration = std::chrono::seconds(1), .hostile = 400};
  }
  Plan plan;
  if (!arguments.rest.empty()) plan.clients = std::atoi(arguments.rest[0].c_str());
  if (arguments.rest.size() > 1) plan.duration = std::chrono::seconds(std::atoi(arguments.rest[1].c_str()));
  if (arguments.rest.size() > 2) plan.hostile = std::atoi(arguments.rest[2].c_str());
  return plan;
}

// Room for the clients and the hostile crowd.
void raise_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

// A side that answered nothing measured nothing, even without a failure.
bool succeeded(const Outcome& o) { return o.failed == 0 && !o.latencies_ms.empty(); }

}  // namespace

int main(int argc, char** argv) {
  namespace cloud = zarn::cloud;
  const Plan plan = plan_for(zarn::bench::read_arguments(argc, argv));
  const int clients = plan.clients;
  const std::chrono::seconds duration = plan.duration;
  raise_descriptor_limit();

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
  const int probe = zarn::bench::connect_loopback(service.port());
  std::string page;
  if (probe < 0 || zarn::bench::exchange(probe, zarn::bench::get_request(service.port(), path), page) != 200) {
    std::fprintf(stderr, "bench-service-load: the share page does not answer\n");
    return 1;
  }
  ::close(probe);

  std::printf("bench-service-load: %d clients, %lld s per side, share page of %zu bytes\n", clients,
              static_cast<long long>(duration.count()), page.size());
  Outcome floor;
  {
    BareResponder responder(page);
    floor = zarn::bench::load({{responder.port(), path}}, 200, clients, duration);
  }
  report("floor", floor);
  const Outcome served = zarn::bench::load({{service.port(), path}}, 200, clients, duration);
  report("service", served);

  Outcome attacked;
  {
    const std::vector<std::string> heads = {
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 268435456\r\n\r\n",
        "PUT /v1/watermark HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + tokens->access_token +
            "\r\nContent-Length: 12582912\r\n\r\n"};
    HostileCrowd crowd(service.port(), plan.hostile, heads);
    std::printf("hostile: %d silent heads held\n", crowd.held());
    attacked = zarn::bench::load({{service.port(), path}}, 200, clients, duration);
    std::printf("hostile: %llu reopened after the service closed them\n",
                static_cast<unsigned long long>(crowd.reopened()));
  }
  report("attacked", attacked);
  const double attacked_ratio =
      percentile(attacked.latencies_ms, 0.99) / std::max(percentile(served.latencies_ms, 0.99), 1e-3);
  std::printf("under attack: p99 %.2f ms vs %.2f ms without = %.2fx (goal: at most 2), %llu failed\n",
              percentile(attacked.latencies_ms, 0.99), percentile(served.latencies_ms, 0.99), attacked_ratio,
              static_cast<unsigned long long>(attacked.failed));

  const double ratio = percentile(served.latencies_ms, 0.99) / std::max(percentile(floor.latencies_ms, 0.99), 1e-3);
  std::printf("service-load: p99 %.2f ms vs floor %.2f ms = %.2fx, %llu failed of %zu\n",
              percentile(served.latencies_ms, 0.99), percentile(floor.latencies_ms, 0.99), ratio,
              static_cast<unsigned long long>(served.failed), served.latencies_ms.size() + served.failed);
  return succeeded(served) && succeeded(floor) && succeeded(attacked) ? 0 : 1;
}
