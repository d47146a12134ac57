#pragma once
#include <expected>
#include <string>

namespace zarn::platform {

// Opens an address in the user's default browser.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

}  // namespace zarn::platform
