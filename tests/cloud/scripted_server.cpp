/*
 * Runs a small HTTP server on one background thread, which takes one connection after another,
 * reads a single request from each, records it and writes what the script returns. The constructor
 * listens on a loopback port before it starts the thread, so url() can be used at once. A request
 * is recorded before its answer goes out, so a client that has its answer will find the request in
 * requests(). The destructor joins the thread first and only then closes the sockets that thread
 * was using.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace zarn::cloud::testing {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // may hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads more bytes into `buffer`; false at the end, on error or after 5 s of silence.
bool read_more(int fd, std::string& buffer) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the client into an error; otherwise SIGPIPE would
    // end the test process. A send may take only part of the data, so the loop goes on with the
    // rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    default:
      // Other codes, such as 413, still make a valid status line, since clients go by the number.
      return "Status";
  }
}

}  // namespace

std::string ScriptedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

// Tells a missing header from an empty one, which header() returns alike.
bool ScriptedRequest::has_header(std::string_view name) const {
  for (const auto& header_pair : headers) {
    if (same_name(header_pair.first, name)) return true;
  }
  return false;
}

ScriptedReply reply(int status, std::string body, std::vector<std::string> headers) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& line : headers) raw += line + "\r\n";
  raw += "\r\n" + body;
  return {std::move(raw), false};
}

ScriptedReply redirect(int status, std::string location) { return reply(status, {}, {"Location: " + location}); }

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, and getsockname below reads back which one, so
  // servers in the same test do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the scripted server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because run() uses the listener at once.
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // The thread sees the flag after at most one 50 ms poll when idle. Once it is joined, nothing
  // else touches held_, which is why that list needs no lock.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
  for (const int fd : held_) ::close(fd);
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ScriptedRequest> ScriptedServer::requests() const {
  // Returns a copy, as the thread may append while the test is still reading.
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::run() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) serve(fd);
  }
}

void ScriptedServer::serve(int fd) {
  std::string buffer;
  size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd, buffer)) {
      ::close(fd);
      // A connection that ends before the blank line leaves no record and never reaches the
      // script.
      return;
    }
  }
  ScriptedRequest request;
  const std::string head = buffer.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const size_t space1 = first.find(' ');
  const size_t space2 = first.find(' ', space1 + 1);
  request.method = first.substr(0, space1);
  // For "POST /v1/captures HTTP/1.1" the spaces are at 4 and 17, so 12 characters are taken from
  // position 5.
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  // Here line_end is the break in front of the next header. The last header has no break after it,
  // so next becomes npos and the loop ends.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t next = head.find("\r\n", line_end + 2);
    const std::string line =
        head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    line_end = next;
  }
  size_t length = 0;
  if (request.has_header("Content-Length")) length = std::stoul(request.header("Content-Length"));
  // Reading the head may already have brought in part of the body; the 4 skips the blank line's
  // bytes.
  request.body = buffer.substr(head_end + 4);
  // If the client stops early, the request is recorded with the shorter body.
  while (request.body.size() < length && read_more(fd, request.body)) {
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // The script runs outside the lock, so it may call requests() itself.
  const ScriptedReply answer = script_(request);
  write_all(fd, answer.raw);
  if (answer.hang) {
    // Kept open until the destructor, so the client meets silence and not a closed connection.
    held_.push_back(fd);
  } else {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace zarn::cloud::testing
