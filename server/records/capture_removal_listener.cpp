/*
 * Runs a background thread that keeps one LISTEN connection open and hands each notified payload
 * to the share cache to forget. The constructor starts the thread, which alternates between
 * listen_until_broken and a one-second pause until the destructor stops it. An eventfd written
 * once and never read stays readable, so it wakes whichever poll the thread is in, the long wait
 * or the pause. The cache is resumed after LISTEN has succeeded and suspended before the
 * connection is let go.
 */
#include "records/capture_removal_listener.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zarn::server {
namespace {

constexpr auto retry_delay = std::chrono::seconds(1);

// A peer that vanished without closing (a cut network) is noticed by TCP
// keepalives within seconds; a Unix socket ignores them. Null when the
// database cannot be reached; `why` then says why.
PGconn* connect_listening(const std::string& conninfo, std::string& why) {
  const char* keywords[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "dbname",          nullptr};
  const char* values[] = {"10", "5", "2", "2", conninfo.c_str(), nullptr};
  // The 1 has libpq expand dbname as a whole connection string, whose settings override those
  // listed before it. With these keepalives a silent peer is given up after about 5 + 2 x 2 = 9
  // seconds.
  PGconn* pg = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(pg) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    why = PQerrorMessage(pg);
    PQfinish(pg);
    return nullptr;
  }
  // LISTEN folds an unquoted name to lower case while pg_notify takes it as it is, so the channel
  // name must stay lower case.
  const std::string listen = std::string("LISTEN ") + capture_removals_channel;
  PGresult* result = PQexec(pg, listen.c_str());
  const bool listening = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  if (!listening) {
    why = PQerrorMessage(pg);
    PQfinish(pg);
    return nullptr;
  }
  return pg;
}

}  // namespace

CaptureRemovalListener::CaptureRemovalListener(std::string conninfo, ShareCache& cache)
    : conninfo_(std::move(conninfo)), cache_(cache), stop_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  thread_ = std::thread([this] { run(); });
}

CaptureRemovalListener::~CaptureRemovalListener() {
  // Set before the write, so that the woken thread already sees it.
  stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
}

void CaptureRemovalListener::run() {
  while (!stopping_.load()) {
    listen_until_broken();
    if (!pause_before_retry()) return;
  }
}

// Said once when listening stops and once when it starts again, not at every retry.
void CaptureRemovalListener::listen_until_broken() {
  std::string why;
  PGconn* pg = connect_listening(conninfo_, why);
  if (pg == nullptr) {
    if (!retrying_) std::fprintf(stderr, "zarn-cloud: share cache off, cannot listen for withdrawals: %s", why.c_str());
    retrying_ = true;
    return;
  }
  if (retrying_) std::fprintf(stderr, "zarn-cloud: share cache on again\n");
  retrying_ = false;
  // Only after LISTEN has succeeded: a withdrawal committed before that would reach no one here.
  cache_.resume();
  while (!stopping_.load()) {
    pollfd watched[] = {{PQsocket(pg), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) break;
    if (PQconsumeInput(pg) == 0) {
      std::fprintf(stderr, "zarn-cloud: share cache off until the database answers again: %s", PQerrorMessage(pg));
      retrying_ = true;
      break;
    }
    // One read can bring several notices, so the queue is emptied before polling again.
    while (PGnotify* notice = PQnotifies(pg)) {
      cache_.forget(notice->extra);
      PQfreemem(notice);
    }
  }
  cache_.suspend();
  PQfinish(pg);
}

bool CaptureRemovalListener::pause_before_retry() {
  pollfd stop = {stop_fd_, POLLIN, 0};
  const int ready = ::poll(&stop, 1, static_cast<int>(std::chrono::milliseconds(retry_delay).count()));
  return ready == 0 && !stopping_.load();
}

}  // namespace zarn::server
