/*
 * Puts load on an HTTP server on the loopback address and measures how long its answers take. A
 * request goes out over a kept-open connection, and the answer counts as complete once the head
 * and the number of body bytes its Content-Length names have arrived. exchange() does this once
 * and blocks; load() does it for many clients from two epoll threads, each client sending its next
 * request only after the last answer is in. The sorted latencies that load() returns are what
 * percentile() expects.
 */
#include "http_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

namespace zarn::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Compares without regard to case by setting bit 0x20 in both letters: 'C' (0x43) and 'c' (0x63)
// both become 0x63.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The size of the whole answer once its head is in, npos before.
std::size_t whole_size(std::string_view buffer) {
  // With the blank line found at 80 and a Content-Length of 12, the answer is 80 + 4 + 12 = 96
  // bytes long. Without that field the length stays 0 and the answer ends with its head.
  const std::size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::string_view::npos;
  const std::string_view length_text = answer_field(buffer.substr(0, head_end + 4), "Content-Length");
  std::size_t length = 0;
  std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  return head_end + 4 + length;
}

int status_of(std::string_view answer) {
  int status = 0;
  // In "HTTP/1.1 200" the code stands at bytes 9 to 11. A shorter answer gives 0, which is no
  // valid status.
  if (answer.size() >= 12) std::from_chars(answer.data() + 9, answer.data() + 12, status);
  return status;
}

// One client: where it asks, what it has read of the answer, when it asked.
struct Client {
  // Points into the caller's list, which has to outlive the client; load() joins its threads
  // before it returns.
  const Target* target = nullptr;
  std::string request;
  int fd = -1;
  std::string buffer;
  std::size_t need = std::string::npos;
  Clock::time_point asked;
};

}  // namespace

// Gives a connected socket that the caller has to close, or -1 with nothing left open.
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
  // Makes a silent server end a blocking send or receive with an error after 30 seconds instead of
  // holding the caller for good.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

std::string get_request(int port, std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The result is a view into the answer and is valid only as long as that is. The search starts
// after the first line break, which skips the status line, and an absent field gives an empty
// view.
std::string_view answer_field(std::string_view answer, std::string_view name) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  std::size_t at = answer.find("\r\n");
  while (at != std::string_view::npos && at < head_end) {
    const std::size_t line = at + 2;
    const std::size_t line_end = answer.find("\r\n", line);
    const std::string_view field = answer.substr(line, line_end - line);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos && same_name(field.substr(0, colon), name)) {
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    at = line_end;
  }
  return {};
}

std::string_view answer_body(std::string_view answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  return head_end == std::string_view::npos ? std::string_view{} : answer.substr(head_end + 4);
}

// Returns the status, or 0 when the request could not be sent whole or the connection failed,
// timed out or closed before the answer was complete.
int exchange(int fd, const std::string& request, std::string& answer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  answer.clear();
  std::size_t need = std::string::npos;
  char chunk[65536];
  // The server may keep the connection open, so the end is found by counting bytes and not by
  // waiting for a close.
  while (need == std::string::npos || answer.size() < need) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    answer.append(chunk, static_cast<std::size_t>(n));
    if (need == std::string::npos) need = whole_size(answer);
  }
  return status_of(answer);
}

Outcome load(const std::vector<Target>& targets, int expected_status, int clients, std::chrono::milliseconds duration) {
  constexpr int threads_count = 2;
  std::mutex mutex;
  Outcome outcome;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + duration;
  for (int t = 0; t < threads_count; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Client> mine;
      // Deals the clients out in turn: of five, thread 0 takes 0, 2 and 4, thread 1 takes 1 and 3.
      // The client's overall number picks the target, so the list must not be empty.
      for (int i = t; i < clients; i += threads_count) {
        const Target& target = targets[static_cast<std::size_t>(i) % targets.size()];
        mine.push_back(Client{.target = &target, .request = get_request(target.port, target.path)});
      }
      std::vector<double> latencies;
      std::uint64_t failed = 0;
      const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
      auto ask = [&](std::size_t i) {
        Client& c = mine[i];
        // A client that is still connected skips this loop and uses its connection again.
        // Otherwise it tries until it connects or the time is up, counting each failed try.
        while (c.fd < 0) {
          c.fd = connect_loopback(c.target->port);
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
        // Taken after connecting, so a latency covers the request and its answer but not the setup
        // of the connection.
        c.asked = Clock::now();
        if (::send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.request.size())) {
          ++failed;
          ::close(c.fd);
          c.fd = -1;
        }
      };
      for (std::size_t i = 0; i < mine.size(); ++i) ask(i);
      epoll_event events[256];
      char chunk[65536];
      while (Clock::now() < end) {
        // The 100 ms limit lets the thread notice the end of the run even when no answers come in.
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
          if (c.need == std::string::npos) c.need = whole_size(c.buffer);
          // One read may bring only part of an answer; epoll reports the socket again while unread
          // bytes remain.
          if (c.need == std::string::npos || c.buffer.size() < c.need) continue;
          if (status_of(c.buffer) == expected_status) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.asked).count());
          } else {
            ++failed;
          }
          // Requests still under way when time runs out count neither as answered nor as failed.
          if (Clock::now() < end) ask(i);
        }
      }
      for (Client& c : mine) {
        if (c.fd >= 0) ::close(c.fd);
      }
      ::close(epoll);
      // Each thread collects on its own and merges once at the end, so the measured part takes no
      // lock.
      std::lock_guard lock(mutex);
      outcome.latencies_ms.insert(outcome.latencies_ms.end(), latencies.begin(), latencies.end());
      outcome.failed += failed;
    });
  }
  for (auto& thread : threads) thread.join();
  // The time really taken, which can be longer than the duration asked for.
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(outcome.latencies_ms.begin(), outcome.latencies_ms.end());
  return outcome;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // p runs from 0 to 1. With 10 values 0.5 picks index 5, and 1.0 would pick 10, which is held to
  // the last index, 9.
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace zarn::bench
