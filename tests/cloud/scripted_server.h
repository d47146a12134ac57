// A scripted HTTP peer on a loopback port for client tests: every request is
// read whole and handed to the script, which answers with raw bytes, or with
// bytes after which the connection is held open without another word.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::cloud::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;  // exactly as sent, e.g. "/v1/captures/a%23b"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct ScriptedReply {
  std::string raw;    // written as is
  bool hang = false;  // true: keep the connection open afterwards, answer nothing more
};

// A complete answer: status line, Content-Length, Connection: close, the extra
// header lines ("Name: value") and the body.
ScriptedReply reply(int status, std::string body = {}, std::vector<std::string> headers = {});
// A redirect answer with Location.
ScriptedReply redirect(int status, std::string location);

class ScriptedServer {
 public:
  using Script = std::function<ScriptedReply(const ScriptedRequest&)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path = {}) const;
  // The requests read so far, in order.
  std::vector<ScriptedRequest> requests() const;

 private:
  void run();
  void serve(int fd);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ScriptedRequest> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace zarn::cloud::testing
