// Which handler answers a request: by method and by path, matched segment by
// segment ("{}" stands for one segment), never by a regular expression run on
// what the client sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_message.h"

namespace zarn::server {

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// A request body taken as it arrives instead of being gathered first (an
// upload). receive() runs on the connection's thread and must be quick;
// work() and finish() run on a worker.
class BodyReceiver {
 public:
  enum class Step {
    More,  // give me the next bytes
    Work,  // run work() before giving me more
  };
  virtual ~BodyReceiver() = default;
  virtual Step receive(std::string_view bytes) = 0;
  virtual void work() = 0;
  // After the last byte of the body: the answer.
  virtual void finish(HttpResponse& res) = 0;
};

using ReceiverFactory = std::function<std::unique_ptr<BodyReceiver>(const HttpRequest& head)>;

// Whether a request may send its body, from its head alone (a valid token):
// run on a worker before a byte of the body is read or room is set aside for
// it. False after filling in the refusal.
using Admission = std::function<bool(const HttpRequest& head, HttpResponse& refusal)>;

// Workers are kept in two groups, so that slow password hashing cannot take
// the workers that serve pages and the API.
enum class Lane { Quick, Password };

struct Route {
  std::string method;
  std::string pattern;  // e.g. "/v1/captures/{}"
  Lane lane = Lane::Quick;
  std::uint64_t body_limit = 64u << 10;  // form_body_limit
  Handler handler;                       // a gathered body
  ReceiverFactory receiver;              // or a received one
  Admission admission;                   // none: every request that fits the limit may send its body
};

// The body limit of routes that take a form or a small JSON body.
inline constexpr std::uint64_t form_body_limit = 64u << 10;

// A route answered by a member function of `owner`, which outlives the router.
template <class Owner>
Route member_route(const char* method, const char* pattern, Owner* owner,
                   void (Owner::*member)(const HttpRequest&, HttpResponse&), Lane lane = Lane::Quick,
                   std::uint64_t body_limit = form_body_limit) {
  return Route{method,
               pattern,
               lane,
               body_limit,
               [owner, member](const HttpRequest& q, HttpResponse& r) { (owner->*member)(q, r); },
               nullptr};
}

class Router {
 public:
  void add(Route route);
  // The route for the request, with the parts its "{}" segments matched. A
  // HEAD request is answered by the GET route without the body.
  const Route* match(std::string_view method, std::string_view path, std::vector<std::string>& parts) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace zarn::server
