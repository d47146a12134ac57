/*
 * One thread runs an epoll loop that accepts connections, passes readiness to them and sweeps
 * their deadlines, while two worker pools run the jobs given to dispatch. A finished job leaves a
 * callback in a mutex-guarded list and writes to an eventfd, which rouses the loop to run that
 * callback on its own thread. Events and callbacks name a connection by number and look it up
 * afresh, so one that has gone meanwhile is skipped. Connections and buffered bytes are counted
 * against both an overall limit and the client's address. A successful listen has to come before
 * run.
 */
#include "http/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "http/address_ledger.h"
#include "http/connection.h"
#include "http/http_util.h"
#include "http/worker_pool.h"

namespace zarn::server {
namespace {

// These numbers travel in epoll's user data. Connections count up from 2 and a number is not given
// out again, so a late event or callback cannot reach a newer connection that happens to reuse the
// same descriptor.
constexpr std::uint64_t listener_id = 0;
constexpr std::uint64_t wake_id = 1;
constexpr std::uint64_t first_connection_id = 2;
// Also the longest epoll_wait sleeps, so deadlines are noticed even while no socket stirs.
constexpr std::chrono::milliseconds sweep_interval{100};
constexpr int events_per_wait = 256;
// Files a connection may hold besides its socket (an upload being written, a
// file being sent), and descriptors the rest of the service keeps.
constexpr std::size_t descriptors_per_connection = 2;
constexpr std::size_t reserved_descriptors = 64;
// When connections run short, 1/64 of them (the idlest) make room at once.
constexpr std::size_t eviction_batch_divisor = 64;

// Raises the soft descriptor limit to the hard one and reads it back, so a refused raise simply
// leaves the old number in the result. If the limit cannot be read, 1024 is assumed.
std::size_t descriptor_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // Connections are cheap here; the soft limit is only a default.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  }
  std::string out = text;
  // An IPv4 peer on an IPv6 socket is printed with this seven-character prefix. Without it the
  // text is the plain dotted form, so comparing with trusted_proxy_ works whichever family the
  // listener uses.
  if (out.starts_with("::ffff:") && out.find('.') != std::string::npos) out.erase(0, 7);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void not_found(const HttpRequest&, HttpResponse& res) { json_error(res, 404, "not_found", "Nothing is here."); }

}  // namespace

// Holds the server's state and is the ConnectionHost its connections call back into. Other threads
// come in through stopping_, through done_ under its mutex, and through wake_fd_; the connection
// map and the byte counts have no lock and belong to the thread in run().
struct HttpServer::Loop final : ConnectionHost {
  Loop(Router routes, ServerLimits server_limits)
      : routes_(std::move(routes)),
        limits_(server_limits),
        addresses_({limits_.max_connections_per_address, limits_.max_buffered_bytes_per_address}) {
    not_found_.handler = not_found;
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wake_id;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
    // With 1024 descriptors, (1024 - 64) / 3 leaves room for 320 connections. The smaller of that
    // and the configured maximum applies, but not less than 16.
    const std::size_t room = descriptor_room();
    const std::size_t by_descriptors =
        room > reserved_descriptors ? (room - reserved_descriptors) / (1 + descriptors_per_connection) : 16;
    max_connections_ = std::max<std::size_t>(16, std::min(limits_.max_connections, by_descriptors));
  }

  ~Loop() override {
    // Connections were given this host, so they go first, while the ledger and the descriptors
    // they may still use exist.
    connections_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::close(wake_fd_);
    ::close(epoll_fd_);
  }

  // ConnectionHost
  const Router& router() const override { return routes_; }
  const Route& not_found_route() const override { return not_found_; }
  const ServerLimits& limits() const override { return limits_; }
  const HeaderList& answer_headers() const override { return answer_headers_; }

  void watch(int fd, std::uint64_t id, Interest interest) override {
    epoll_event event{};
    // With neither interest the descriptor stays registered for no events, yet epoll still reports
    // errors and hangups, which reach on_hangup.
    event.events = interest == Interest::Read    ? std::uint32_t{EPOLLIN}
                   : interest == Interest::Write ? std::uint32_t{EPOLLOUT}
                                                 : std::uint32_t{0};
    event.data.u64 = id;
    // Changing an existing registration is tried first; ENOENT means the descriptor is new to
    // epoll and has to be added.
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Charges bytes to the whole server and to one address. buffered_ grows after both limits have
  // agreed, so a refusal leaves the total as it was. What is granted here is to be given back
  // through release with the same key.
  bool reserve(const std::string& address_key, std::size_t bytes) override {
    if (buffered_ + bytes > limits_.max_buffered_bytes) return false;
    if (!addresses_.reserve(address_key, bytes)) return false;
    buffered_ += bytes;
    return true;
  }

  void release(const std::string& address_key, std::size_t bytes) override {
    // Clamped because the counter is unsigned: giving back 10 with 4 left yields 0 instead of
    // wrapping to a huge total that would block further reservations.
    buffered_ -= std::min(bytes, buffered_);
    addresses_.release(address_key, bytes);
  }

  void connection_closed(const std::string& address_key) override { addresses_.close_connection(address_key); }

  // Runs work on a worker and done later on the loop thread, where touching the connection needs
  // no lock. Password jobs have a pool of their own, so a queue of them does not hold up the quick
  // lane. The pools exist only inside run(), so nothing can be dispatched before or after it.
  void dispatch(std::uint64_t id, Lane lane, std::function<void()> work,
                std::function<void(Connection&)> done) override {
    WorkerPool& pool = lane == Lane::Password ? *password_ : *quick_;
    pool.post([this, id, work = std::move(work), done = std::move(done)]() mutable {
      work();
      {
        std::lock_guard lock(done_mutex_);
        done_.emplace_back(id, std::move(done));
      }
      // Comes after the entry is in the list. Woken earlier, the loop could find the list empty
      // and leave this callback waiting for some other wake.
      wake();
    });
  }

  std::string client_address(const std::string& peer, const RequestHead& head) const override {
    if (trusted_proxy_.empty() || peer != trusted_proxy_) return peer;
    // For "a, b" the last comma is at 1, so the text from 2 on trims to "b". Without a comma rfind
    // gives npos, and npos + 1 wraps to 0, which takes the whole field. An empty last entry falls
    // back to the peer.
    const auto forwarded = head.field("X-Forwarded-For");
    if (!forwarded) return peer;
    // The proxy appends the address it saw; whatever came before is the client's own word.
    const std::string_view last = trim(forwarded->substr(forwarded->rfind(',') + 1));
    return last.empty() ? peer : std::string(last);
  }

  // Adds one to the eventfd's counter. Several wakes before the loop looks merge into one readable
  // event, which is enough because take_completions empties the whole list.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  std::expected<int, std::string> listen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, AI_PASSIVE yields the wildcard address, so an empty host listens on all
    // interfaces.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) {
      return std::unexpected("cannot resolve " + host);
    }
    std::string error = "no address";
    // Tries the resolved addresses in order and keeps the first that both binds and listens. If
    // none does, the caller gets the text of the last bind or listen failure.
    for (addrinfo* a = found; a != nullptr && listen_fd_ < 0; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      // Only SO_REUSEADDR: a port another process listens on must be an
      // error, not shared (SO_REUSEPORT would split the traffic).
      const int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // Read before close, which may overwrite errno.
        error = std::strerror(errno);
        ::close(fd);
        continue;
      }
      listen_fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (listen_fd_ < 0) return std::unexpected(error);
    // Asks the socket itself, since with port 0 the kernel chose the number.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = listener_id;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event);
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }

  bool run() {
    if (listen_fd_ < 0 || epoll_fd_ < 0 || wake_fd_ < 0) return false;
    quick_ = std::make_unique<WorkerPool>(limits_.quick_workers);
    password_ = std::make_unique<WorkerPool>(limits_.password_workers);
    std::array<epoll_event, events_per_wait> events{};
    Clock::time_point last_sweep = Clock::now();
    while (!stopping_.load()) {
      const int count =
          ::epoll_wait(epoll_fd_, events.data(), events_per_wait, static_cast<int>(sweep_interval.count()));
      // An interrupted wait gives -1, so the event loop below runs zero times and the sweep check
      // still happens.
      if (count < 0 && errno != EINTR) break;
      const Clock::time_point now = Clock::now();
      for (int i = 0; i < count; ++i) handle(events[static_cast<std::size_t>(i)], now);
      // Measured by the clock rather than by a timed-out wait, because a busy server may hardly
      // see epoll_wait time out and deadlines must still be checked.
      if (now - last_sweep >= sweep_interval) {
        sweep(now);
        last_sweep = now;
      }
    }
    // Workers finish what they hold; their answers go nowhere.
    quick_.reset();
    // Late jobs still append to done_ and write to wake_fd_, so the pools end here, before the
    // destructor closes that descriptor.
    password_.reset();
    connections_.clear();
    return true;
  }

  void handle(const epoll_event& event, Clock::time_point now) {
    // epoll_event is packed on x86-64: its u64 lies misaligned, so it is
    // copied before a reference (the map's find) can bind to it.
    const std::uint64_t id = event.data.u64;
    if (id == listener_id) {
      accept_all(now);
      return;
    }
    if (id == wake_id) {
      take_completions();
      return;
    }
    auto it = connections_.find(id);
    // The connection may have been closed earlier in this batch of events, for instance by
    // make_room during an accept.
    if (it == connections_.end()) return;
    Connection& connection = *it->second;
    if (event.events & EPOLLIN) connection.on_readable(now);
    // Reading may already have closed the connection, hence the check before each further
    // callback. The entry is erased last, so the reference stays valid throughout.
    if ((event.events & EPOLLOUT) && !connection.closed()) connection.on_writable(now);
    if ((event.events & (EPOLLERR | EPOLLHUP)) && !connection.closed()) connection.on_hangup();
    if (connection.closed()) connections_.erase(it);
  }

  // Accepts until accept4 has nothing more to give. The listener is level-triggered, so clients
  // still queued after an early return are reported again by the next wait.
  void accept_all(Clock::time_point now) {
    while (true) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd =
          ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the oldest waiting connection makes room for the next try.
        if ((errno == EMFILE || errno == ENFILE) && make_room()) continue;
        return;
      }
      const std::string peer = address_text(address);
      // The proxy's connections carry many clients, which would otherwise share the cap meant for
      // one address.
      const std::string key = peer == trusted_proxy_ ? AddressLedger::uncapped() : AddressLedger::key_of(peer);
      // An address at its cap only loses its own new connection.
      if (!addresses_.open_connection(key)) {
        ::close(fd);
        continue;
      }
      if (connections_.size() >= max_connections_ && !make_room()) {
        // Gives back the place open_connection took; otherwise the address would stay charged for
        // a connection that was turned away.
        addresses_.close_connection(key);
        ::close(fd);
        continue;
      }
      const int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      const std::uint64_t id = next_id_++;
      auto connection = std::make_unique<Connection>(id, fd, peer, key, *this, now);
      // A connection can come out of its constructor already closed; it is then destroyed here
      // instead of entering the map.
      if (!connection->closed()) connections_.emplace(id, std::move(connection));
    }
  }

  // Closes the connections that have moved no bytes for longest, whatever
  // they were doing (a silent head, a stalled body or a reader that takes
  // nothing): idle and slow clients give way to new ones. A few go at once,
  // so that a crowd reconnecting as fast as it is closed costs one scan per
  // batch, not one per connection.
  bool make_room() {
    std::vector<std::pair<Clock::time_point, std::uint64_t>> idle;
    idle.reserve(connections_.size());
    for (const auto& [id, connection] : connections_) {
      if (connection->evictable()) idle.emplace_back(connection->last_progress(), id);
    }
    if (idle.empty()) return false;
    // With room for 320 connections a batch is 5; with 16 the division gives 0, which is raised to
    // 1. It cannot exceed the number of candidates.
    const std::size_t batch =
        std::min(idle.size(), std::max<std::size_t>(1, max_connections_ / eviction_batch_divisor));
    // Moves the batch with the oldest progress to the front without sorting the rest. The batch is
    // at least 1 here, so batch - 1 cannot wrap.
    std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(batch - 1), idle.end());
    // Erasing is allowed because accept_all, the caller, holds no iterator or reference into the
    // map.
    for (std::size_t i = 0; i < batch; ++i) connections_.erase(idle[i].second);
    return true;
  }

  void take_completions() {
    std::uint64_t count = 0;
    // Resets the counter before the list is taken, so a job finishing after the swap raises a
    // fresh event instead of being missed.
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    std::vector<std::pair<std::uint64_t, std::function<void(Connection&)>>> done;
    {
      std::lock_guard lock(done_mutex_);
      // Swapping keeps the lock short: workers can queue further callbacks while these run.
      done.swap(done_);
    }
    for (auto& [id, finish] : done) {
      auto it = connections_.find(id);
      // The client went away while its job ran, so the result is dropped.
      if (it == connections_.end()) continue;
      finish(*it->second);
      if (it->second->closed()) connections_.erase(it);
    }
  }

  // Also removes connections found closed, whether or not their deadline passed. Erasing returns
  // the next iterator, which keeps the walk valid.
  void sweep(Clock::time_point now) {
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& connection = *it->second;
      if (connection.has_deadline() && now >= connection.deadline()) connection.on_deadline(now);
      it = connection.closed() ? connections_.erase(it) : std::next(it);
    }
  }

  Router routes_;
  ServerLimits limits_;
  Route not_found_;
  // Empty means no proxy is trusted, and X-Forwarded-For is then ignored.
  std::string trusted_proxy_;
  HeaderList answer_headers_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::size_t max_connections_ = 0;
  // Sum of the bytes granted by reserve and not yet released, across connections.
  std::size_t buffered_ = 0;
  AddressLedger addresses_;
  std::uint64_t next_id_ = first_connection_id;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
  std::mutex done_mutex_;
  std::vector<std::pair<std::uint64_t, std::function<void(Connection&)>>> done_;
  std::unique_ptr<WorkerPool> quick_;
  std::unique_ptr<WorkerPool> password_;
};

HttpServer::HttpServer(Router router, ServerLimits limits) : loop_(std::make_unique<Loop>(std::move(router), limits)) {}

HttpServer::~HttpServer() = default;

std::expected<int, std::string> HttpServer::listen(const std::string& host, int port) {
  return loop_->listen(host, port);
}

// Stored without a lock while the loop reads it, so it has to be set before run().
void HttpServer::trust_proxy(std::string address) { loop_->trusted_proxy_ = std::move(address); }

void HttpServer::add_to_every_answer(HeaderList headers) {
  for (auto& header : headers) loop_->answer_headers_.push_back(std::move(header));
}

bool HttpServer::run() { return loop_->run(); }

// The flag is set before the wake, so the roused loop sees it at once rather than after its next
// timeout. It is not cleared again: a later run() ends without serving.
void HttpServer::stop() {
  loop_->stopping_.store(true);
  loop_->wake();
}

}  // namespace zarn::server
