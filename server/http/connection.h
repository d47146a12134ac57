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
  // From the budget of buffered bytes, the service's and the client
  // address's (`address_key`); false when either has no room.
  virtual bool reserve(const std::string& address_key, std::size_t bytes) = 0;
  virtual void release(const std::string& address_key, std::size_t bytes) = 0;
  // The connection's socket is closed: it no longer counts for its address.
  virtual void connection_closed(const std::string& address_key) = 0;
  // Runs `work` on a worker of the lane, then `done` on the loop's thread
  // with the connection, if it still exists.
  virtual void dispatch(std::uint64_t id, Lane lane, std::function<void()> work,
                        std::function<void(Connection&)> done) = 0;
  // The client's address as the service should see it.
  virtual std::string client_address(const std::string& peer, const RequestHead& head) const = 0;
};

class Connection {
 public:
  // `address_key`: what the connection counts under (AddressLedger).
  Connection(std::uint64_t id, int fd, std::string peer, std::string address_key, ConnectionHost& host,
             Clock::time_point now);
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
  // When bytes last went either way: when connections run short, the one
  // that has moved nothing for longest makes room, whatever it is doing.
  Clock::time_point last_progress() const { return last_progress_; }
  // A worker is making its answer: closing it would only waste that work.
  bool evictable() const { return state_ != State::Working && state_ != State::Closed; }

 private:
  // Holding: the answer is made and waits for its time (HttpResponse::hold).
  enum class State { ReadingHead, ReadingBody, Receiving, Working, Holding, Writing, Lingering, Closed };
  // Whether the connection stays open for another request after the answer.
  enum class AfterAnswer { KeepOpen, Close };

  void read_heads(Clock::time_point now);
  void process_buffered_head(Clock::time_point now);
  void start_request(RequestHead head, Clock::time_point now);
  void admit_body(Clock::time_point now);
  void take_body(Clock::time_point now);
  // Bytes of a gathered body have come: room for them, and the handler once
  // the body is whole.
  void gathered(std::size_t bytes, Clock::time_point now);
  // Moves the body's deadline on by what `bytes` bought at the minimum rate.
  void credit_body(std::size_t bytes, Clock::time_point now);
  // Time spent waiting for a worker is not the client's.
  void pause_body_clock();
  void resume_body_clock(Clock::time_point now);
  void read_body(Clock::time_point now);
  void receive_body(Clock::time_point now);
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
  void refill_on_worker();
  void refilled(bool read, std::string piece, Clock::time_point now);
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
  const std::string address_key_;
  ConnectionHost& host_;

  State state_ = State::ReadingHead;
  std::optional<ConnectionHost::Interest> watched_;  // none before the socket is first watched
  Clock::time_point ready_since_;
  Clock::time_point last_progress_;
  Clock::time_point deadline_;
  Clock::time_point request_deadline_;  // of the body under way
  Clock::time_point paused_at_;         // while a worker has the body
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
  std::shared_ptr<FileReader> file_;  // shared with a worker reading a remote one
  bool refilling_ = false;            // a worker is reading the next piece
  std::uint64_t file_next_ = 0;
  std::uint64_t file_end_ = 0;  // one past the last byte to send
};

}  // namespace zarn::server
