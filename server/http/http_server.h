// The service's HTTP/1.1 server: one event loop reads and writes every
// connection without blocking, and workers run the handlers on complete
// requests only. A slow or silent client costs a socket and a small buffer,
// never a worker: that is what keeps pages answering while hundreds of
// connections trickle or say nothing.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "http/answer_headers.h"
#include "http/router.h"
#include "http/server_limits.h"

namespace zarn::server {

class HttpServer {
 public:
  HttpServer(Router router, ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; port 0 takes a free one. Answers the port.
  std::expected<int, std::string> listen(const std::string& host, int port);
  // Requests from this address (a TLS proxy in front of the service) are
  // taken to come from the last address of their X-Forwarded-For.
  void trust_proxy(std::string address);
  // Headers every answer carries, set before run().
  void add_to_every_answer(HeaderList headers);
  // Serves until stop(); false when the loop could not run.
  bool run();
  // From any thread.
  void stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace zarn::server
