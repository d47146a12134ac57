// Which addresses the link opener hands to the browser; the rest never leave the program.
#include <gtest/gtest.h>

#include "opener/gio_link_opener.h"

namespace {

// Runs each address through is_web_address and expects the refused ones to fail in open with a
// fixed message. The table covers upper-case schemes, a user name before the host, a missing host
// and empty text.
TEST(LinkOpener, OnlyWebAddressesAreOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"https://zarn.example/c/abc", true},
      {"http://127.0.0.1:47800/dashboard", true},
      {"HTTPS://ZARN.EXAMPLE/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zarn://app/index.html", false},
      {"mailto:someone@example.com", false},
      {"https://user@zarn.example/", true},
      {"https:///no-host", false},
      {"not a url", false},
      {"", false},
  };
  zarn::linux_opener::GioLinkOpener opener;
  for (const auto& [url, web] : cases) {
    EXPECT_EQ(zarn::linux_opener::is_web_address(url), web) << url;
    // Only refused addresses are passed to open, so the test asks for no browser.
    if (!web) {
      auto opened = opener.open(url);
      ASSERT_FALSE(opened.has_value()) << url;
      EXPECT_EQ(opened.error(), "Only web addresses can be opened.");
    }
  }
}

}  // namespace
