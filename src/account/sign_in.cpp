#include "account/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "account/session.h"
#include "account/session_store.h"
#include "core/view.h"

namespace zarn {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

enum class Family { Ipv4, Ipv6 };

// A loopback listener on the callback port. Empty when the machine has no such
// loopback address (no IPv6); the port-taken text when anything else fails.
std::expected<std::optional<Fd>, std::string> bind_loopback(Family family) {
  const int domain = family == Family::Ipv4 ? AF_INET : AF_INET6;
  Fd fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    if (family == Family::Ipv6 && errno == EAFNOSUPPORT) return std::optional<Fd>{};
    return std::unexpected(std::string(port_taken_text));
  }
  // Our own answered connections linger in TIME_WAIT on this port; without
  // this a second attempt within a minute could not bind. Linux still refuses
  // the bind while another socket listens on the port.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == Family::Ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(callback_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    // [::1] only; the IPv4 side has a socket of its own.
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(callback_port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (bound != 0 && errno == EADDRNOTAVAIL) return std::optional<Fd>{};
  }
  if (bound != 0 || ::listen(fd.get(), listen_backlog) != 0) return std::unexpected(std::string(port_taken_text));
  return std::optional<Fd>(std::move(fd));
}

// Both loopback listeners, so that no other program can take the address the
// browser tries first.
std::expected<std::vector<Fd>, std::string> bind_listeners() {
  std::vector<Fd> listeners;
  for (const Family family : {Family::Ipv4, Family::Ipv6}) {
    std::expected<std::optional<Fd>, std::string> bound = bind_loopback(family);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (*bound) listeners.push_back(std::move(**bound));
  }
  return listeners;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

using Clock = std::chrono::steady_clock;

// One accepted connection whose request is still being read.
struct PendingRequest {
  Fd socket;
  std::string received;
  Clock::time_point deadline;
  bool peer_done = false;  // the peer closed its side or the connection failed
};

// Takes all the socket has now, up to the read limit: bytes left unread
// would make closing the connection reset it before the answer is read.
void read_available(PendingRequest& request) {
  std::array<char, 4096> buffer{};
  while (!request.peer_done && request.received.size() < request_read_limit) {
    const std::size_t room = std::min(buffer.size(), request_read_limit - request.received.size());
    const ssize_t got = ::recv(request.socket.get(), buffer.data(), room, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      request.peer_done = true;
      return;
    }
    request.received.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

void accept_waiting(int listener, std::vector<PendingRequest>& open) {
  while (open.size() < open_request_limit) {
    Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0) return;
    open.push_back(PendingRequest{std::move(connection), {}, Clock::now() + request_read_time_limit});
  }
}

int poll_timeout_ms(const std::vector<PendingRequest>& open) {
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(accept_poll_interval);
  const auto now = Clock::now();
  for (const PendingRequest& request : open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - now);
    wait = std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0)));
  }
  return static_cast<int>(wait.count());
}

std::string page_body(std::string_view heading, std::string_view text) {
  return std::string(
             "<!doctype html><meta charset=utf-8><title>Screen ZARN</title>"
             "<body style=\"font-family:system-ui;text-align:center;padding:4rem 1rem\"><h1>") +
         std::string(heading) + "</h1><p>" + std::string(text) + "</p>";
}

enum class WaitEnd { Code, Failure };

// Waits for the browser's redirect, reading every connection side by side so
// that a silent one cannot hold up the others. Answers every request; ends on
// the right callback, a cancel or the deadline.
std::pair<WaitEnd, std::string> wait_for_callback(App& app, const std::vector<Fd>& listeners, std::string_view state,
                                                  Clock::time_point deadline) {
  std::vector<PendingRequest> open;
  std::vector<pollfd> watched;
  for (;;) {
    if (app.state.sign_in_cancel_requested.load()) return {WaitEnd::Failure, cancelled_text};
    if (Clock::now() > deadline) return {WaitEnd::Failure, too_long_text};

    watched.clear();
    const bool room = open.size() < open_request_limit;
    for (const Fd& listener : listeners) watched.push_back({room ? listener.get() : -1, POLLIN, 0});
    for (const PendingRequest& request : open) watched.push_back({request.socket.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), poll_timeout_ms(open)) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(accept_poll_interval);
    }

    // Reads first: the connections just accepted have nothing to read yet.
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (watched[listeners.size() + i].revents != 0) read_available(open[i]);
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (watched[i].revents != 0) accept_waiting(listeners[i].get(), open);
    }

    const auto now = Clock::now();
    for (auto it = open.begin(); it != open.end();) {
      const bool ready = it->peer_done || request_is_complete(it->received);
      if (!ready && now < it->deadline) {
        ++it;
        continue;
      }
      // A request line that never ended in time is not read as if it had.
      const CallbackDecision decision = ready ? decide_callback(it->received, state) : CallbackDecision{};
      if (decision.kind != CallbackDecision::Kind::Ignore) {
        const bool success = decision.kind == CallbackDecision::Kind::Code;
        send_all(it->socket.get(), result_page(success));
        return {success ? WaitEnd::Code : WaitEnd::Failure, decision.text};
      }
      send_all(it->socket.get(), not_found_answer);
      it = open.erase(it);
    }
  }
}

// The attempt up to a stored session; the error is the attempt's failure text.
std::expected<void, std::string> attempt_sign_in(App& app) {
  const std::string verifier = random_hex64();
  const std::string state = random_hex64();

  std::expected<std::vector<Fd>, std::string> listeners = bind_listeners();
  if (!listeners) return std::unexpected(listeners.error());

  // The address carries the state and the challenge: it goes to the browser
  // without showing in any command line, where other users could read it.
  const std::string address = authorize_address(app.config, state, code_challenge(verifier));
  if (app.services.opener == nullptr) return std::unexpected(std::string(browser_failed_text));
  auto opening = app.services.opener->open_privately(address);
  if (!opening) return std::unexpected(std::string(browser_failed_text));
  const auto deadline = Clock::now() + app.config.sign_in_time_limit;
  auto [end, text] = wait_for_callback(app, *listeners, state, deadline);
  listeners->clear();
  opening->reset();
  if (end == WaitEnd::Failure) return std::unexpected(std::move(text));

  std::expected<cloud::Tokens, cloud::TokenError> tokens =
      request_tokens(app, {{"grant_type", "authorization_code"},
                           {"code", text},
                           {"redirect_uri", std::string(cloud::redirect_uri)},
                           {"code_verifier", verifier}});
  if (!tokens) {
    return std::unexpected(std::string(tokens.error().is_rejected() ? not_accepted_text : exchange_failed_text));
  }
  if (!tokens->refresh_token) return std::unexpected(std::string(no_session_text));
  const bool saved = save_refresh_token(app, *tokens->refresh_token).has_value();
  tokens->refresh_token.reset();
  if (!saved) return std::unexpected(std::string(save_failed_text));
  apply_tokens(app, *tokens, "");
  // Captures that waited for this account go up now.
  app.state.outbox_wake.request(OutboxWake::When::Now);
  return {};
}

}  // namespace

std::string random_hex64() {
  std::string out;
  out.reserve(64);
  for (int uuid = 0; uuid < 2; ++uuid) {
    std::array<unsigned char, 16> bytes{};
    while (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0FU) | 0x40U);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3FU) | 0x80U);  // RFC 4122 variant
    for (const unsigned char b : bytes) {
      out += hex_digits[b >> 4];
      out += hex_digits[b & 0x0FU];
    }
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &digest_length, EVP_sha256(), nullptr);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_length));
  std::string out(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string authorize_address(const Config& config, std::string_view state, std::string_view challenge) {
  return cloud::authorize_url(identity_config(config), state, challenge);
}

std::string result_page(bool success) {
  const std::string body = success ? page_body("You're signed in", "You can close this tab and go back to Screen ZARN.")
                                   : page_body("Sign-in did not finish", "Go back to Screen ZARN and try again.");
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

void run_sign_in(App& app) {
  const std::expected<void, std::string> outcome = attempt_sign_in(app);
  app.state.signing_in.store(false);
  if (!outcome) {
    std::optional<std::string> problem;
    if (!app.state.sign_in_cancel_requested.load()) problem = outcome.error();
    std::lock_guard lock(app.state.account_problem_mutex);
    app.state.account_problem = std::move(problem);
  }
  push_view(app);
}

}  // namespace zarn
