#pragma once
// The seam between the webview shell and whoever answers the pages' commands:
// the shell hands over each request as it arrived and carries out the answer,
// so the rules of the bridge live in one toolkit-free place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarn::platform {

// A command request from a page.
struct PageRequest {
  std::string method;
  std::string view_uri;               // the page shown by the view that sent it; empty when unknown
  std::optional<std::string> origin;  // the Origin header, when the request has one
  std::string content_type;           // without parameters
  std::string command;                // the name after /__command/, unescaped
  std::vector<std::uint8_t> body;
};

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

enum class PageThread { EventLoop, Worker };

// A command ready to run: the shell runs it on the thread asked for and sends
// what it returns, on the event-loop thread.
struct PageWork {
  PageThread thread = PageThread::EventLoop;
  std::function<PageAnswer()> run;
};

// A request is either answered at once (refused) or becomes work.
using PagePlan = std::variant<PageAnswer, PageWork>;

class PageCommands {
 public:
  virtual ~PageCommands() = default;
  virtual PagePlan plan(PageRequest request) const = 0;
};

}  // namespace zarn::platform
