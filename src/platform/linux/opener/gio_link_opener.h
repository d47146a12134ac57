#pragma once
#include "platform/link_opener.h"

namespace zarn::linux_opener {

inline constexpr const char* not_a_web_address = "Only web addresses can be opened.";

// Hands http and https addresses to the desktop's default browser through GIO;
// every other scheme is refused, and no shell ever sees the address.
class GioLinkOpener final : public platform::LinkOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override;
  // Writes a forwarding page (see forwarding_page.h) and hands its file://
  // address to the application that opens web addresses, so that the browser
  // gets the address from a file only this user can read.
  std::expected<std::unique_ptr<platform::PrivateOpening>, std::string> open_privately(const std::string& url) override;
};

// The check open() applies before anything is launched.
bool is_web_address(const std::string& url);

}  // namespace zarn::linux_opener
