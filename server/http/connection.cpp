/*
 * Runs a client socket as a state machine: the loop's events and deadlines enter through the on_
 * methods, and set_state pairs each state with its deadline and socket interest. A request moves
 * from in_ to a parsed head, optional admission, then a body that is either gathered for a handler
 * or streamed to a receiver. Slow steps go through host_.dispatch, with the Exchange shared by
 * worker and connection, and come back as a callback. The paths to an answer meet in answer, which
 * fills out_ and starts write_out. After that the connection reads the next head or lingers and
 * closes, and account keeps the byte budget in step.
 */
#include "http/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "http/byte_range.h"
#include "http/http_util.h"

namespace zarn::server {
namespace {

using Interest = ConnectionHost::Interest;

// Heads are read in small steps so that the cap is noticed early; bodies and
// files in larger ones.
constexpr std::size_t head_read_size = 16u << 10;
constexpr std::size_t body_read_size = 64u << 10;
constexpr std::size_t file_chunk_size = 256u << 10;
// One connection's turn at writing, so that a fast reader of a large file
// does not keep the loop from the others.
constexpr std::size_t write_turn_bytes = 1u << 20;
constexpr std::string_view continue_answer = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t linger_bytes = 4u << 20;

enum class ReadResult { Data, WouldBlock, Ended };

// Appends what the socket has, at most `max` bytes.
ReadResult read_some(int fd, std::string& into, std::size_t max) {
  // The string grows first so that recv can write straight into it, then shrinks to what really
  // came. With 100 bytes held, a max of 16384 and 500 received, it goes to 16484 and back to 600.
  // A failed read leaves the old content as it was. An orderly shutdown and a hard socket error
  // both count as Ended.
  const std::size_t old = into.size();
  into.resize(old + max);
  ssize_t n = 0;
  do {
    n = ::recv(fd, into.data() + old, max, 0);
  } while (n < 0 && errno == EINTR);
  into.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n > 0) return ReadResult::Data;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::WouldBlock;
  return ReadResult::Ended;
}

// These statuses carry no body by definition, so answer leaves out both the content and the
// Content-Length for them.
bool body_allowed(int status) { return status >= 200 && status != 204 && status != 304; }

// Header text comes from the handlers; a line break in it would start a header of its own.
std::string without_line_breaks(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return out;
}

// The connection writes these itself from what it really sends. A handler's own copy could
// contradict it, and the client would then lose track of where the next answer starts.
bool framing_header(std::string_view name) {
  return same_name(name, "Content-Length") || same_name(name, "Transfer-Encoding") || same_name(name, "Connection");
}

bool form_body(const HttpRequest& req) {
  const std::string_view type = req.header("Content-Type").value_or("");
  // Parameters after the media type are cut off, so "application/x-www-form-urlencoded;
  // charset=UTF-8" still counts as a form. Without a ";" find gives npos and substr keeps the
  // whole value.
  const std::string_view media = type.substr(0, type.find(';'));
  return same_name(media, "application/x-www-form-urlencoded");
}

bool reads_query(const HttpRequest& req) { return req.method() == "GET" || req.method() == "HEAD"; }

// Runs on a worker: the parameters, then the route's handler. Nothing a
// handler throws leaves the worker.
void handle_exchange(Exchange& exchange) {
  HttpRequest& req = exchange.request;
  HttpResponse& res = exchange.response;
  // GET and HEAD take their parameters from the query alone; other methods take them from a form
  // body and leave params untouched for other content types.
  if (reads_query(req)) {
    auto query = parse_form(req.head.query);
    if (!query) {
      json_error(res, 400, "bad_request", "The query could not be read.");
      return;
    }
    req.params = std::move(*query);
  } else if (form_body(req)) {
    auto form = parse_form(req.body);
    if (!form) {
      json_error(res, 400, "bad_request", "The form could not be read.");
      return;
    }
    req.params = std::move(*form);
  }
  try {
    exchange.route->handler(req, res);
  } catch (...) {
    // Starts afresh so that headers, a body or a file set before the throw do not go out with the
    // 500.
    res = HttpResponse{};
    json_error(res, 500, "server_error", "Something went wrong on the service.");
  }
}

// Runs on a worker: whether the head's request may send its body.
bool admit_exchange(Exchange& exchange) {
  try {
    // On false, whatever the admission put into the response becomes the client's answer; a throw
    // counts as a refusal with a 500.
    return exchange.route->admission(exchange.request, exchange.response);
  } catch (...) {
    exchange.response = HttpResponse{};
    json_error(exchange.response, 500, "server_error", "Something went wrong on the service.");
    return false;
  }
}

void finish_receiving(Exchange& exchange) {
  try {
    exchange.receiver->finish(exchange.response);
  } catch (...) {
    exchange.response = HttpResponse{};
    json_error(exchange.response, 500, "server_error", "Something went wrong on the service.");
  }
}

}  // namespace

Connection::Connection(std::uint64_t id, int fd, std::string peer, std::string address_key, ConnectionHost& host,
                       Clock::time_point now)
    : id_(id),
      fd_(fd),
      peer_(std::move(peer)),
      address_key_(std::move(address_key)),
      host_(host),
      ready_since_(now),
      last_progress_(now) {
  // watched_ is still empty here, so this first watch call always reaches the host.
  set_state(State::ReadingHead, now + host_.limits().request_time);
}

Connection::~Connection() { close(); }

void Connection::set_state(State state, Clock::time_point deadline) {
  state_ = state;
  deadline_ = deadline;
  switch (state) {
    case State::ReadingHead:
    case State::ReadingBody:
    case State::Receiving:
    case State::Lingering:
      watch(Interest::Read);
      break;
    // Both leave the socket watched as it is, saving a change of interest
    // per request: a client that sends nothing more while its answer is made
    // (the usual case) never wakes the loop, and one that does is unwatched
    // then (on_readable); write_out watches for room only when there is none.
    case State::Working:
    case State::Holding:
    case State::Writing:
    case State::Closed:
      break;
  }
}

void Connection::watch(Interest interest) {
  // Repeated requests for the same interest stop here, which lets callers ask freely without a
  // call to the host each time.
  if (watched_ == interest) return;
  watched_ = interest;
  host_.watch(fd_, id_, interest);
}

// Takes the total now buffered, not an increment, and settles only the difference with the host:
// from 16384 to 20000 it reserves 3616, and back to 0 it releases 20000. When the reservation
// fails accounted_ stays as it was, so a later release returns exactly what was taken. Shrinking
// cannot fail.
bool Connection::account(std::size_t bytes) {
  if (bytes > accounted_) {
    if (!host_.reserve(address_key_, bytes - accounted_)) return false;
  } else {
    host_.release(address_key_, accounted_ - bytes);
  }
  accounted_ = bytes;
  return true;
}

void Connection::close() {
  // Closing twice must do nothing: the descriptor number may already belong to another connection,
  // and the address would be counted down a second time. The destructor relies on this too.
  if (state_ == State::Closed) return;
  ::close(fd_);
  state_ = State::Closed;
  exchange_.reset();
  held_.reset();
  file_.reset();
  in_.clear();
  out_.clear();
  account(0);
  host_.connection_closed(address_key_);
}

void Connection::on_hangup() { close(); }

void Connection::on_readable(Clock::time_point now) {
  switch (state_) {
    case State::ReadingHead:
      read_heads(now);
      break;
    case State::ReadingBody:
      read_body(now);
      break;
    case State::Receiving:
      receive_body(now);
      break;
    case State::Lingering: {
      std::string dropped;
      // Enough for an answer to get through; a client still sending after that is cut off.
      if (read_some(fd_, dropped, body_read_size) == ReadResult::Ended ||
          (lingered_ += dropped.size()) > linger_bytes) {
        close();
      }
      break;
    }
    case State::Working:
    case State::Holding:
    case State::Writing:
      // Unread bytes stay in the kernel's buffer. Reading is watched again once set_state enters a
      // state that reads.
      watch(Interest::None);
      break;
    case State::Closed:
      break;
  }
}

void Connection::on_writable(Clock::time_point now) {
  if (state_ == State::Writing) write_out(now);
}

void Connection::on_deadline(Clock::time_point now) {
  switch (state_) {
    case State::ReadingHead:
      // A connection that never started a request is just closed.
      if (in_.empty()) {
        close();
      } else {
        refuse(408, "timeout", "The request took too long to arrive.", now);
      }
      break;
    case State::ReadingBody:
    case State::Receiving:
      refuse(408, "timeout", "The request took too long to arrive.", now);
      break;
    case State::Holding:
      // held_ is emptied before answer runs, so the held response is sent at most once.
      if (held_) answer(*std::exchange(held_, std::nullopt), after_, now);
      break;
    case State::Writing:
    case State::Lingering:
      close();
      break;
    case State::Working:
    case State::Closed:
      break;
  }
}

void Connection::read_heads(Clock::time_point now) {
  const ReadResult read = read_some(fd_, in_, head_read_size);
  if (read == ReadResult::Ended) {
    close();
    return;
  }
  if (read == ReadResult::Data) last_progress_ = now;
  // Bytes already in in_ are reported as a total; if the budget has no room the client gets a 503
  // rather than a silent close.
  if (!account(in_.size())) {
    refuse(503, "busy", "The service is busy. Please try again shortly.", now);
    return;
  }
  process_buffered_head(now);
}

void Connection::process_buffered_head(Clock::time_point now) {
  // Empty lines before a request line are allowed (RFC 9112, 2.2).
  std::size_t blank = 0;
  while (in_.compare(blank, 2, "\r\n") == 0) blank += 2;
  in_.erase(0, blank);
  if (in_.empty()) return;
  const std::size_t max_head = host_.limits().max_head_bytes;
  const auto end = find_head_end(in_);
  // The cap applies to the head alone. If its end has been found, bytes behind it may push in_
  // over the limit, since they belong to a body or a later request. With a cap of 8192, 9000 bytes
  // without an end are refused, while a head of 500 followed by 9000 others passes.
  if ((!end && in_.size() > max_head) || (end && *end > max_head)) {
    refuse(431, "head_too_large", "The request head is too large.", now);
    return;
  }
  if (!end) return;
  // The head must be parsed before the erase, because the view points into in_.
  auto head = parse_request_head(std::string_view(in_).substr(0, *end));
  in_.erase(0, *end);
  // The room a head was read into is not kept while a silent body is awaited.
  if (in_.capacity() > 2 * in_.size() + head_read_size / 4) std::string(in_).swap(in_);
  if (!head) {
    const HeadRefusal refusal = refusal_for(head.error());
    refuse(refusal.status, refusal.code, refusal.message, now);
    return;
  }
  start_request(std::move(*head), now);
}

void Connection::start_request(RequestHead head, Clock::time_point now) {
  auto exchange = std::make_shared<Exchange>();
  exchange->request.client_address = host_.client_address(peer_, head);
  const Route* route = host_.router().match(head.method, head.path, exchange->request.path_parts);
  // An unknown path still gets a route, so the code below can use its limit, lane and handler
  // without a null check.
  exchange->route = route != nullptr ? route : &host_.not_found_route();
  after_ = head.connection == ConnectionAfter::Close ? AfterAnswer::Close : AfterAnswer::KeepOpen;
  const std::uint64_t length = head.content_length;
  // Judged by the announced length, before any of the body is taken. exchange_ is not set yet, so
  // the refusal is written without a request behind it.
  if (length > exchange->route->body_limit) {
    refuse(413, "too_large", "The request body is too large.", now);
    return;
  }
  exchange->request.head = std::move(head);
  exchange_ = exchange;
  body_left_ = length;
  // Only a client that has a body to send waits for the interim answer.
  continue_owed_ = exchange->request.head.expects_continue && length > 0;
  // The head had its own time; the body starts with a full window.
  request_deadline_ = now + host_.limits().request_time;
  // With an admission, the body waits for its verdict, and so does the 100 Continue, which
  // take_body sends. A request without a body goes straight on.
  if (length > 0 && exchange->route->admission) {
    admit_body(now);
    return;
  }
  take_body(now);
}

void Connection::admit_body(Clock::time_point) {
  // Working has no deadline (has_deadline), so an empty time point is enough.
  set_state(State::Working, {});
  pause_body_clock();
  // The lambdas hold their own reference, so the exchange outlives the connection if that goes
  // first.
  auto exchange = exchange_;
  auto admitted = std::make_shared<bool>(false);
  host_.dispatch(
      id_, Lane::Quick, [exchange, admitted] { *admitted = admit_exchange(*exchange); },
      [exchange, admitted](Connection& connection) {
        const Clock::time_point now = Clock::now();
        if (!*admitted) {
          // The body is never read: what the client still sends is dropped.
          connection.continue_owed_ = false;
          connection.answer(std::move(exchange->response), AfterAnswer::Close, now);
          return;
        }
        // Anything the admission wrote is dropped, so the handler starts from an empty response.
        exchange->response = HttpResponse{};
        connection.resume_body_clock(now);
        connection.take_body(now);
      });
}

void Connection::take_body(Clock::time_point now) {
  // Bytes that came along with the head may run past this body. With 700 in in_ and a body of 500,
  // 500 are taken and 200 stay for the next request.
  const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), body_left_));
  if (exchange_->route->receiver) {
    exchange_->receiver = exchange_->route->receiver(exchange_->request);
    set_state(State::Receiving, request_deadline_);
    if (buffered > 0) {
      // Copied because the erase below would pull the bytes away from under a view. body_left_ and
      // the deadline are brought up to date before feeding, since feed_receiver tests the first
      // and may pause the clock of the second.
      const std::string first = in_.substr(0, buffered);
      in_.erase(0, buffered);
      body_left_ -= buffered;
      continue_owed_ = false;
      credit_body(buffered, now);
      feed_receiver(first);
    } else if (body_left_ == 0) {
      finish_receiver();
    } else if (continue_owed_) {
      send_continue();
    }
    return;
  }
  // Room is taken as the body arrives, not for the length it announces.
  RequestBody& body = exchange_->request.body;
  if (!body.open(static_cast<std::size_t>(body_left_))) {
    refuse(503, "busy", "The service is busy. Please try again shortly.", now);
    return;
  }
  body.append(std::string_view(in_).substr(0, buffered));
  in_.erase(0, buffered);
  set_state(State::ReadingBody, request_deadline_);
  // Also covers a request without a body: with nothing left to wait for, gathered starts the
  // handler at once.
  gathered(buffered, now);
  // gathered may have refused the request or started the handler, hence the state check. A client
  // that has already sent part of its body is not waiting for a 100.
  if (state_ == State::ReadingBody && continue_owed_ && buffered == 0) send_continue();
}

void Connection::gathered(std::size_t bytes, Clock::time_point now) {
  body_left_ -= bytes;
  // The budget covers both the gathered body and what is still in in_.
  if (!account(in_.size() + exchange_->request.body.held())) {
    refuse(503, "busy", "The service is busy. Please try again shortly.", now);
    return;
  }
  if (body_left_ == 0) {
    run_handler();
    return;
  }
  credit_body(bytes, now);
}

void Connection::credit_body(std::size_t bytes, Clock::time_point now) {
  const ServerLimits& limits = host_.limits();
  // At a minimum rate of 1000 bytes a second, 5000 bytes buy five more seconds. The cap at now
  // plus request_time keeps a fast start from saving up credit for a long silence later. The max
  // avoids a division by zero when no rate is set.
  const auto bought = std::chrono::microseconds(bytes * 1'000'000 / std::max<std::uint64_t>(1, limits.min_body_rate));
  request_deadline_ =
      std::min(request_deadline_ + std::chrono::duration_cast<Clock::duration>(bought), now + limits.request_time);
  if (state_ == State::ReadingBody || state_ == State::Receiving) deadline_ = request_deadline_;
}

void Connection::pause_body_clock() { paused_at_ = Clock::now(); }

void Connection::resume_body_clock(Clock::time_point now) {
  // If a worker had the body for three seconds, the client gets those three seconds added to its
  // deadline.
  if (now > paused_at_) request_deadline_ += now - paused_at_;
}

void Connection::send_continue() {
  continue_owed_ = false;
  ssize_t n = 0;
  do {
    n = ::send(fd_, continue_answer.data(), continue_answer.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A fresh connection's send buffer always takes these few bytes.
  if (n != static_cast<ssize_t>(continue_answer.size())) close();
}

void Connection::read_body(Clock::time_point now) {
  RequestBody& body = exchange_->request.body;
  // Never asks for more than the body still lacks, so a following request stays in the socket for
  // read_heads.
  const long read =
      body.receive_from(fd_, static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, body_read_size)));
  if (read < 0) {
    close();
    return;
  }
  if (read == 0) return;
  last_progress_ = now;
  gathered(static_cast<std::size_t>(read), now);
}

void Connection::receive_body(Clock::time_point now) {
  std::string chunk;
  // Cannot be zero: once body_left_ reaches zero feed_receiver leaves this state. A zero-length
  // recv would return 0 and look like the client's end.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, body_read_size));
  if (read_some(fd_, chunk, want) == ReadResult::Ended) {
    close();
    return;
  }
  if (chunk.empty()) return;
  last_progress_ = now;
  body_left_ -= chunk.size();
  credit_body(chunk.size(), now);
  feed_receiver(chunk);
}

// The receiver says whether it needs a worker. If so, reading stops until work() is done, and
// resume_receiver calls back with no bytes so that the receiver can go on with what it kept. This
// may repeat several times; the finish comes only when it asks for no more work and the body is
// complete.
void Connection::feed_receiver(std::string_view bytes) {
  if (exchange_->receiver->receive(bytes) == BodyReceiver::Step::Work) {
    set_state(State::Working, {});
    pause_body_clock();
    auto exchange = exchange_;
    host_.dispatch(
        id_, exchange->route->lane, [exchange] { exchange->receiver->work(); },
        [](Connection& connection) { connection.resume_receiver(); });
    return;
  }
  if (body_left_ == 0) finish_receiver();
}

void Connection::resume_receiver() {
  // The connection was closed while the worker ran, and close dropped the exchange.
  if (!exchange_) return;
  // What the receiver held back while the work ran.
  resume_body_clock(Clock::now());
  set_state(State::Receiving, request_deadline_);
  feed_receiver({});
}

void Connection::finish_receiver() {
  set_state(State::Working, {});
  auto exchange = exchange_;
  host_.dispatch(
      id_, exchange->route->lane, [exchange] { finish_receiving(*exchange); },
      [exchange](Connection& connection) {
        connection.answer(std::move(exchange->response), connection.after_, Clock::now());
      });
}

void Connection::run_handler() {
  set_state(State::Working, {});
  auto exchange = exchange_;
  host_.dispatch(
      id_, exchange->route->lane, [exchange] { handle_exchange(*exchange); },
      [exchange](Connection& connection) { connection.answer_in_time(std::move(exchange->response), Clock::now()); });
}

void Connection::answer_in_time(HttpResponse response, Clock::time_point now) {
  if (state_ == State::Closed) return;
  // Without a hold the answer goes out now; a hold of 200 ms parks it in held_ until on_deadline
  // sends it.
  if (response.hold.count() <= 0) {
    answer(std::move(response), after_, now);
    return;
  }
  const Clock::time_point until = now + response.hold;
  held_ = std::move(response);
  set_state(State::Holding, until);
}

// Always closes after the answer: part of the request may still be unread, and its bytes would
// otherwise be taken for the next request line.
void Connection::refuse(int status, std::string_view code, std::string_view message, Clock::time_point now) {
  HttpResponse res;
  json_error(res, status, code, message);
  if (status == 503) res.set_header("Retry-After", "1");
  continue_owed_ = false;
  answer(std::move(res), AfterAnswer::Close, now);
}

void Connection::answer(HttpResponse response, AfterAnswer after, Clock::time_point now) {
  if (state_ == State::Closed) return;
  // Read here because exchange_ is let go further down. A HEAD answer keeps the length a GET would
  // announce but sends no content.
  const bool head_only = exchange_ && exchange_->request.method() == "HEAD";
  int status = response.status;
  std::uint64_t length = response.file ? response.file->size() : response.body.size();
  file_next_ = 0;
  file_end_ = length;
  if (response.file) {
    response.set_header("Accept-Ranges", "bytes");
    const auto range_header = exchange_ ? exchange_->request.header("Range") : std::nullopt;
    // Ranges apply only to a plain 200 with a file; any other status sends the file whole.
    const ByteRange range = status == 200 && range_header ? parse_byte_range(*range_header, length) : ByteRange{};
    if (range.kind == ByteRange::Kind::Part) {
      status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                               "/" + std::to_string(length));
      file_next_ = range.first;
      // The range's last byte is inclusive, file_end_ is not. For bytes 200 to 499 of 1000, the
      // end is 500, the length 300 and the header says "bytes 200-499/1000".
      file_end_ = range.last + 1;
      length = file_end_ - file_next_;
    } else if (range.kind == ByteRange::Kind::Unsatisfiable) {
      status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(length));
      response.file.reset();
      length = 0;
    }
  }
  for (const auto& [name, value] : host_.answer_headers()) response.set_header(name, value);
  after_ = after;
  out_ = "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    if (framing_header(name)) continue;
    out_ += without_line_breaks(name) + ": " + without_line_breaks(value) + "\r\n";
  }
  if (body_allowed(status)) out_ += "Content-Length: " + std::to_string(length) + "\r\n";
  if (after_ == AfterAnswer::Close) out_ += "Connection: close\r\n";
  out_ += "\r\n";
  if (!head_only && body_allowed(status)) {
    if (response.file) {
      file_ = std::move(response.file);
    } else {
      out_ += response.body;
    }
  }
  out_sent_ = 0;
  exchange_.reset();
  // The request and its body are gone from the connection's account; only bytes of a following
  // request still count.
  account(in_.size());
  set_state(State::Writing, now + host_.limits().write_stall);
  write_out(now);
}

bool Connection::refill_from_file() {
  if (!file_ || file_next_ >= file_end_) {
    file_.reset();
    return true;
  }
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(file_chunk_size, file_end_ - file_next_));
  out_.clear();
  out_sent_ = 0;
  // The Content-Length is already promised, so a failed or empty read cannot be turned into an
  // error answer; the caller closes the connection instead.
  if (!file_->read(file_next_, length, out_) || out_.empty()) return false;
  file_next_ += out_.size();
  return true;
}

void Connection::refill_on_worker() {
  refilling_ = true;
  // There is nothing to write until the piece arrives, and a writable socket would only wake the
  // loop for nothing. The write deadline set earlier keeps running meanwhile.
  watch(Interest::None);
  const std::shared_ptr<FileReader> reader = file_;
  const std::uint64_t at = file_next_;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(file_chunk_size, file_end_ - file_next_));
  auto piece = std::make_shared<std::string>();
  auto read = std::make_shared<bool>(false);
  host_.dispatch(
      id_, Lane::Quick, [reader, at, length, piece, read] { *read = reader->read(at, length, *piece); },
      [piece, read](Connection& connection) { connection.refilled(*read, std::move(*piece), Clock::now()); });
}

void Connection::refilled(bool read, std::string piece, Clock::time_point now) {
  refilling_ = false;
  // The connection may have been closed during the read; the piece is then dropped.
  if (state_ != State::Writing) return;
  if (!read || piece.empty()) {
    close();
    return;
  }
  out_ = std::move(piece);
  out_sent_ = 0;
  // Moves on by what was really read, so a short piece is simply followed by another from where it
  // ended.
  file_next_ += out_.size();
  write_out(now);
}

void Connection::write_out(Clock::time_point now) {
  // The next piece of a remote file is on its way from a worker.
  if (refilling_) return;
  std::size_t turn = 0;
  while (turn < write_turn_bytes) {
    if (out_sent_ == out_.size()) {
      if (file_ && file_->remote() && file_next_ < file_end_) {
        refill_on_worker();
        return;
      }
      if (!refill_from_file()) {
        close();
        return;
      }
      // Still equal after a successful refill means no file bytes were left to load, so the whole
      // answer is out.
      if (out_sent_ == out_.size()) {
        answer_sent(now);
        return;
      }
    }
    const ssize_t n = ::send(fd_, out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL);
    if (n > 0) {
      out_sent_ += static_cast<std::size_t>(n);
      turn += static_cast<std::size_t>(n);
      last_progress_ = now;
      // The limit is on standing still, not on the total: each successful send starts the window
      // again, so a slow but steady download may take as long as it needs.
      deadline_ = now + host_.limits().write_stall;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watch(Interest::Write);
      return;
    } else {
      close();
      return;
    }
  }
  // Its turn is over though the socket has room: the rest goes out when the
  // loop comes round to it, after the other connections had theirs.
  watch(Interest::Write);
}

void Connection::answer_sent(Clock::time_point now) {
  file_.reset();
  out_.clear();
  // A large answer's buffer is not kept while the connection idles between requests.
  if (out_.capacity() > body_read_size) out_.shrink_to_fit();
  if (after_ == AfterAnswer::Close) {
    linger(now);
    return;
  }
  ready_since_ = now;
  set_state(State::ReadingHead, now + host_.limits().request_time);
  // A request the client sent before this answer is already here.
  process_buffered_head(now);
}

// Ends only the sending side and goes on reading for a while. Closing a socket with unread input
// can make TCP send a reset, and the client might then lose the answer before reading it. Buffered
// input is dropped and its budget returned, since no further request will be served.
void Connection::linger(Clock::time_point now) {
  ::shutdown(fd_, SHUT_WR);
  lingered_ = 0;
  in_.clear();
  account(0);
  set_state(State::Lingering, now + host_.limits().linger);
}

}  // namespace zarn::server
