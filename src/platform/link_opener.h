#pragma once
#include <expected>
#include <memory>
#include <string>

namespace zarn::platform {

// What opening an address privately leaves behind while the browser may still
// need it (a forwarding page, say); destroying it tidies up.
class PrivateOpening {
 public:
  virtual ~PrivateOpening() = default;
};

// Opens an address in the user's default browser.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
  // Opens an address that carries a secret so that it shows in no process's
  // command line, where other local users could read it. An opener that cannot
  // keep it out refuses.
  virtual std::expected<std::unique_ptr<PrivateOpening>, std::string> open_privately(const std::string& url) {
    (void)url;
    return std::unexpected(std::string("This browser cannot be given an address privately."));
  }
};

}  // namespace zarn::platform
