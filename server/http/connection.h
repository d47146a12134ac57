// One client connection, driven by the server's event loop: it reads a
// request's head and body under the limits without holding a worker, hands
// the complete request to a worker, and writes the answer as the client takes
// it. Only the loop's thread touches a Connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/answer_headers.h"
#include "http/router.h"
#include "http/server_limits.h"

namespace zarn::server {

using Clock = std::chrono::steady_clock;

// A request and its answer, shared between a connection and the worker that
// runs its handler (the connection may be gone by the time the worker ends).
struct Exchange {
  HttpRequest request;
  HttpResponse response;
  const Route* route = nullptr;
  std::shared_ptr<BodyReceiver> receiver;
};

class Connection;

// What a connection needs from the server that runs it.
class ConnectionHost {
 public:
  enum class Interest { None, Read, Write };

  virtual ~ConnectionHost() = default;
  virtual const Router& router() const = 0;
  virtual const Route& not_found_route() const = 0;
  virtual const ServerLimits& limits() const = 0;
  // Added to every answer, the connection's own refusals included.
  virtual const HeaderList& answer_headers() const = 0;
  virtual void watch(int fd, std::uint64_t id, Interest interest) = 0;
  // From the budget of buffered bytes; false when it has no room.
  virtual bool reserve(std::size_t bytes) = 0;
  virtual void release(std::size_t bytes) = 0;
  // Runs `work` on a worker of the lane, then `done` on the loop's thread
  // with the connection, if it still exists.
  virtual void dispatch(std::uint64_t id, Lane lane, std::function<void()> work,
                        std::function<void(Connection&)> done) = 0;
  // The client's address as the service should see it.
  virtual std::string client_address(const std::string& peer, const RequestHead& head) const = 0;
};

class Connection {
 public:
  Connection(std::uint64_t id, int fd, std::string peer, ConnectionHost& host, Clock::time_point now);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void on_readable(Clock::time_point now);
  void on_writable(Clock::time_point now);
  void on_hangup();
  void on_deadline(Clock::time_point now);

  Clock::time_point deadline() const { return deadline_; }
  bool has_deadline() const { return state_ != State::Working; }
  bool closed() const { return state_ == State::Closed; }
  // Waiting for a request that has not come (whole): the first to make room
  // when connections run short.
  bool waiting_for_head() const { return state_ == State::ReadingHead; }
  Clock::time_point ready_since() const { return ready_since_; }

 private:
  // Holding: the answer is made and waits for its time (HttpResponse::hold).
  enum class State { ReadingHead, ReadingBody, Receiving, Working, Holding, Writing, Lingering, Closed };
  // Whether the connection stays open for another request after the answer.
  enum class AfterAnswer { KeepOpen, Close };

  void read_heads(Clock::time_point now);
  void process_buffered_head(Clock::time_point now);
  void start_request(RequestHead head, Clock::time_point now);
  void read_body();
  void receive_body();
  void feed_receiver(std::string_view bytes);
  void resume_receiver();
  void run_handler();
  void finish_receiver();
  void answer(HttpResponse response, AfterAnswer after, Clock::time_point now);
  // A handler's answer: at once, or held for as long as it asks.
  void answer_in_time(HttpResponse response, Clock::time_point now);
  void refuse(int status, std::string_view code, std::string_view message, Clock::time_point now);
  void write_out(Clock::time_point now);
  bool refill_from_file();
  void answer_sent(Clock::time_point now);
  void send_continue();
  void linger(Clock::time_point now);
  void close();
  void set_state(State state, Clock::time_point deadline);
  void watch(ConnectionHost::Interest interest);
  bool account(std::size_t bytes);

  const std::uint64_t id_;
  const int fd_;
  const std::string peer_;
  ConnectionHost& host_;

  State state_ = State::ReadingHead;
  std::optional<ConnectionHost::Interest> watched_;  // none before the socket is first watched
  Clock::time_point ready_since_;
  Clock::time_point deadline_;
  Clock::time_point request_deadline_;  // of the request under way, head and body together
  std::size_t accounted_ = 0;           // of the budget of buffered bytes

  std::string in_;  // read, not yet part of a request
  std::shared_ptr<Exchange> exchange_;
  std::optional<HttpResponse> held_;  // while Holding
  std::uint64_t body_left_ = 0;
  bool continue_owed_ = false;
  std::size_t lingered_ = 0;  // bytes read and dropped after a refusal
  AfterAnswer after_ = AfterAnswer::KeepOpen;

  std::string out_;
  std::size_t out_sent_ = 0;
  std::unique_ptr<FileReader> file_;
  std::uint64_t file_next_ = 0;
  std::uint64_t file_end_ = 0;  // one past the last byte to send
};

}  // namespace zarn::server
