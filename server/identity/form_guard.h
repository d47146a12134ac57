// The service's browser forms (signing in or up on the app's sign-in page and
// on the dashboard, signing out) are taken from its own pages only. Another
// site can make a browser post a form here, cookies and all, but it can read
// neither those cookies nor a page the browser got from here: so each page's
// form carries a token equal to a cookie of the browser (a double submit),
// and a post whose Origin names another site is refused outright. Browsers
// that send no Origin still pass on the token alone.
#pragma once

#include <string>
#include <string_view>

#include "http/http_message.h"

namespace zarn::server {

enum class FormCheck { Accepted, ForeignOrigin, NoToken };

class FormGuard {
 public:
  // `public_url`: where browsers reach the service (--public-url). Over https
  // the cookie is Secure and __Host- named, so that no other host of the
  // domain can plant one of its own.
  explicit FormGuard(std::string_view public_url);

  // The hidden input for the forms of the page that answers `page`: the
  // browser's own token, or a new one whose cookie is set on `res`.
  std::string field_for(const HttpRequest& page, HttpResponse& res) const;
  FormCheck check(const HttpRequest& post) const;

 private:
  std::string origin_;  // scheme://host[:port] as a browser names it
  std::string cookie_name_;
  bool secure_ = false;
};

// The 403 page for a form another site sent.
void foreign_form_answer(HttpResponse& res);

// How a browser names the origin of an address: scheme and authority in lower
// case, without the scheme's default port.
std::string origin_of(std::string_view url);

}  // namespace zarn::server
