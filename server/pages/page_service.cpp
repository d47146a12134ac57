/*
 * Answers the browser-facing addresses: share pages and their files, oEmbed, and the account
 * dashboard with its forms. Each share request passes through shared_capture, which hides captures
 * that are unconfirmed or expired, before a page is built or a file served. Dashboard forms for
 * captures, settings and account deletion first go through form_account, which checks the form and
 * then the session; signing in and out check the form themselves. Handlers fill the response with
 * a complete page first and then adjust its head or headers, so that order matters. Successful
 * forms end in a redirect to the dashboard, except account deletion, which answers with a page.
 */
#include "pages/page_service.h"

#include <charconv>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/identifiers.h"
#include "captures/capture_withdrawal.h"
#include "http/http_util.h"
#include "pages/capture_archive.h"
#include "pages/dashboard_view.h"
#include "pages/link_preview.h"

namespace zarn::server {
namespace {

void not_found_page(HttpResponse& res) {
  html_answer(res, 404, "Not found", "<h1>Not found</h1><p>This capture does not exist or was withdrawn.</p>");
}

// Adds elements to the head of the page `res` holds.
void add_to_head(HttpResponse& res, std::string_view elements) {
  // Inserts before the first closing head tag, so repeated calls add their elements in call order.
  // A body without that tag stays as it is, which means the page must be in place before this is
  // called.
  if (const auto end = res.body.find("</head>"); end != std::string::npos) res.body.insert(end, elements);
}

// A video's player card shows its share page in a frame on the site it was
// shared to. The page has no form or action a frame could trick a visitor
// into, so any site may frame it.
void allow_framing(HttpResponse& res) {
  // Both headers have to change: either of them alone can still make a browser refuse the frame.
  std::erase_if(res.headers, [](const auto& header) { return header.first == "X-Frame-Options"; });
  if (auto policy = res.header("Content-Security-Policy")) {
    // A copy, since set_header below replaces the header this was read from. Only the exact
    // frame-ancestors directive is swapped; the rest of the policy stays in force.
    std::string text(*policy);
    constexpr std::string_view none = "frame-ancestors 'none'";
    if (const auto at = text.find(none); at != std::string::npos) text.replace(at, none.size(), "frame-ancestors *");
    res.set_header("Content-Security-Policy", std::move(text));
  }
}

// The styles go in after html_answer, because they are inserted into the body it writes. Pages
// that show captures pass the media origin along.
void dashboard_answer(HttpResponse& res, int status, std::string_view body, std::string_view media_origin = {}) {
  html_answer(res, status, "Screen ZARN dashboard", body, media_origin);
  add_to_head(res, dashboard_styles());
}

// The notice is a short fixed word, such as "expiry", which the dashboard turns into its message
// through dashboard_notice. It is put into the address without encoding, so keep to plain words.
// Status 303 makes the browser fetch the dashboard with GET, and a reload does not post the form
// again.
void see_dashboard(HttpResponse& res, std::string_view notice) {
  res.status = 303;
  res.set_header("Location", notice.empty() ? "/dashboard" : "/dashboard?done=" + std::string(notice));
}

// `token_field`: the form's hidden token (form_guard.h).
std::string sign_in_card(std::string_view token_field, std::string_view sign_up_note, std::string_view problem) {
  std::string body = "<form class=\"card\" method=\"post\" action=\"/dashboard/sign-in\"><h1>Your captures</h1>";
  if (!problem.empty()) body += "<p class=\"problem\" role=\"alert\">" + html_escape(problem) + "</p>";
  body += sign_up_note;
  body +=
      "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" required "
      "autocomplete=\"username\"><label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
      "type=\"password\" required autocomplete=\"current-password\">";
  body += token_field;
  body += "<button type=\"submit\">Sign in</button></form>";
  return body;
}

// Whether If-None-Match names `etag` (or is "*").
bool matches_etag(const HttpRequest& req, std::string_view etag) {
  const auto header = req.header("If-None-Match");
  if (!header) return false;
  std::string_view list = *header;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Without a further comma the count is npos and the item is the rest of the list; the loop
    // then ends after comparing it.
    std::string_view item = list.substr(0, comma);
    while (item.starts_with(' ')) item.remove_prefix(1);
    while (item.ends_with(' ')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);  // a weak comparison, as RFC 9110 asks of GET
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The whole text must be a number of at least 1. "12" gives 12, while "", "12px", "0", "-3" and a
// value too large for 64 bits give the fallback.
std::int64_t positive_number(std::string_view text, std::int64_t fallback) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) return fallback;
  return value;
}

// Form fields may repeat: the dashboard sends one "capture" per chosen item. This collects them
// all, in the order of the request, and is empty when there are none.
std::vector<std::string> all_values(const HttpRequest& req, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : req.params) {
    if (key == name) values.push_back(value);
  }
  return values;
}

}  // namespace

// All four are kept as references, so the database and the files must outlive this object too.
PageService::PageService(const ServiceSettings& settings, Database& db, CaptureFiles& files, IdentityService& identity)
    : settings_(settings), db_(db), files_(files), identity_(identity) {}

// The routes hold this object's address, so it must stay in place for as long as the router may
// call them.
void PageService::install(Router& router) {
  using Self = PageService;
  router.add(member_route("GET", "/s/{}", this, &Self::share_address));
  // The image and video routes share one handler and differ only in the kind they pass, hence the
  // lambdas in place of member_route.
  router.add(Route{"GET", "/s/{}/image", Lane::Quick, form_body_limit,
                   [this](const HttpRequest& q, HttpResponse& r) { share_file(q, r, CaptureKind::Picture); }, nullptr});
  router.add(Route{"GET", "/s/{}/video", Lane::Quick, form_body_limit,
                   [this](const HttpRequest& q, HttpResponse& r) { share_file(q, r, CaptureKind::Video); }, nullptr});
  router.add(member_route("GET", "/s/{}/thumbnail.png", this, &Self::share_thumbnail));
  router.add(member_route("GET", "/oembed", this, &Self::oembed));
  router.add(member_route("GET", "/dashboard", this, &Self::dashboard));
  // The dashboard's sign-in hashes passwords too.
  router.add(member_route("POST", "/dashboard/sign-in", this, &Self::dashboard_sign_in, Lane::Password));
  router.add(member_route("POST", "/dashboard/sign-out", this, &Self::dashboard_sign_out));
  router.add(member_route("POST", "/dashboard/captures", this, &Self::dashboard_captures));
  router.add(member_route("POST", "/dashboard/settings", this, &Self::dashboard_settings));
  router.add(member_route("GET", "/dashboard/captures.zip", this, &Self::dashboard_archive));
  router.add(member_route("POST", "/dashboard/delete-account", this, &Self::dashboard_delete_account));
  router.add(member_route("GET", "/", this, &Self::home));
}

// A capture is shown from its confirmation until it is withdrawn or expires.
std::optional<Capture> PageService::shared_capture(const std::string& share) {
  // A malformed share is refused before the database is asked. Callers get the same empty result
  // for malformed, unknown, unconfirmed and expired shares, so a visitor cannot tell them apart.
  if (!is_share(share)) return std::nullopt;
  auto capture = db_.capture_by_share(share);
  if (!capture || !capture->confirmed || expired(*capture, unix_now())) return std::nullopt;
  return capture;
}

void PageService::share_address(const HttpRequest& req, HttpResponse& res) {
  const auto request = parse_share_segment(req.path_parts.at(0));
  // A segment that does not parse skips the lookup. Once a capture is found, the request is known
  // to be set, so the switch below may read it.
  auto capture = request ? shared_capture(request->share) : std::nullopt;
  if (!capture) {
    not_found_page(res);
    return;
  }
  switch (request->target) {
    case ShareTarget::Page:
      share_page(*capture, res);
      return;
    case ShareTarget::Picture:
      // Breaking out of the switch leads to the not-found page at the end. A video without a
      // stored poster has no picture to give, and a picture has no .mp4.
      if (capture->kind == CaptureKind::Video && !capture->poster_stored) break;
      direct_file(req, *capture, capture->kind == CaptureKind::Video ? FileRole::Poster : FileRole::File, res);
      return;
    case ShareTarget::Video:
      if (capture->kind != CaptureKind::Video) break;
      direct_file(req, *capture, FileRole::File, res);
      return;
  }
  not_found_page(res);
}

void PageService::share_page(const Capture& capture, HttpResponse& res) {
  // The page loads its media from /image and /video rather than the .png and .mp4 links: those
  // routes are served with Revalidate, the direct links with Immutable.
  const std::string base = settings_.public_url + "/s/" + capture.share;
  std::string body;
  if (capture.kind == CaptureKind::Video) {
    body = "<video class=\"media\" controls autoplay muted loop playsinline";
    if (capture.poster_stored) body += " poster=\"" + html_escape(base + "/image") + "\"";
    body += " src=\"" + html_escape(base + "/video") + "\" width=\"" + std::to_string(capture.width) + "\" height=\"" +
            std::to_string(capture.height) + "\"></video>";
  } else {
    body = "<img class=\"media\" src=\"" + html_escape(base + "/image") + "\" width=\"" +
           std::to_string(capture.width) + "\" height=\"" + std::to_string(capture.height) + "\" alt=\"" +
           html_escape(capture_title(capture)) + "\">";
  }
  body +=
      "<p class=\"caption\"><small>Shared with Screen ZARN, " + format_capture_time(capture.taken_at) + "</small></p>";
  // html_answer writes the page that the next steps build on: the preview tags go into its head,
  // and allow_framing edits its headers.
  html_answer(res, 200, capture_title(capture), body, files_.media_origin());
  add_to_head(res, preview_head(settings_.public_url, capture));
  // no-cache lets a cache keep the page but makes it ask again before each use, so a withdrawn
  // capture does not linger there.
  res.set_header("Cache-Control", "no-cache");
  if (capture.kind == CaptureKind::Video) allow_framing(res);
}

// The bytes under a key are written once, so the address names them for good:
// its validator is the share and the file's role.
void PageService::direct_file(const HttpRequest& req, const Capture& capture, FileRole role, HttpResponse& res) {
  const std::string key = file_key(capture.id, role);
  // The part of the key after its last slash tells the roles apart, so a capture's file, poster
  // and thumbnail have different validators under one share.
  const std::string etag = "\"" + capture.share + "-" + key.substr(key.rfind('/') + 1) + "\"";
  // A match is answered without touching the stored file. The capture was looked up before this
  // point, so one that has expired gets the not-found page, not a 304.
  if (matches_etag(req, etag)) {
    res.status = 304;
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", direct_link_caching);
    return;
  }
  files_.serve(key, file_type(capture.kind, role), FileCaching::Immutable, res);
  // The record can exist while its file does not, for instance when it is withdrawn between the
  // lookup and this read. The visitor then sees the usual page.
  if (res.status == 404) {
    not_found_page(res);
    return;
  }
  // The validator describes the file's bytes, so it is attached only to an answer with status 200.
  if (res.status == 200) res.set_header("ETag", etag);
  page_headers(res);
}

void PageService::share_file(const HttpRequest& req, HttpResponse& res, CaptureKind kind) {
  auto capture = shared_capture(req.path_parts.at(0));
  // The picture of a video is its poster; the video address serves videos only.
  if (!capture || (kind == CaptureKind::Video && capture->kind != CaptureKind::Video)) {
    not_found_page(res);
    return;
  }
  // Asking for the picture of a video means its poster. Whether one is stored is not checked here;
  // a missing poster shows up as the 404 handled below.
  const bool poster = kind == CaptureKind::Picture && capture->kind == CaptureKind::Video;
  const FileRole role = poster ? FileRole::Poster : FileRole::File;
  files_.serve(file_key(capture->id, role), file_type(capture->kind, role), FileCaching::Revalidate, res);
  if (res.status == 404) {
    not_found_page(res);
    return;
  }
  page_headers(res);
}

void PageService::share_thumbnail(const HttpRequest& req, HttpResponse& res) {
  auto capture = shared_capture(req.path_parts.at(0));
  if (!capture || !capture->thumbnail_stored) {
    not_found_page(res);
    return;
  }
  direct_file(req, *capture, FileRole::Thumbnail, res);
}

void PageService::oembed(const HttpRequest& req, HttpResponse& res) {
  const std::string format = req.param("format");
  // oEmbed's own answer for a format a provider does not offer.
  if (!format.empty() && format != "json") {
    json_error(res, 501, "unsupported_format", "Only format=json is offered.");
    return;
  }
  // The address may name the page or a direct link. Only its share is used, so either gives the
  // same answer.
  const auto request = parse_share_address(req.param("url"), settings_.public_url);
  auto capture = request ? shared_capture(request->share) : std::nullopt;
  if (!capture) {
    json_error(res, 404, "not_found", "No capture of this service has that address.");
    return;
  }
  // A bound that is absent or not a positive number becomes 0, which fit reads as no bound.
  const PixelSize max{static_cast<std::uint32_t>(positive_number(req.param("maxwidth"), 0)),
                      static_cast<std::uint32_t>(positive_number(req.param("maxheight"), 0))};
  json_answer(res, 200, oembed_answer(settings_.public_url, *capture, max));
  res.set_header("Cache-Control", "no-cache");
  // Lets scripts on any site read the answer, as a forum that builds previews in the browser
  // needs.
  res.set_header("Access-Control-Allow-Origin", "*");
}

void PageService::dashboard(const HttpRequest& req, HttpResponse& res) {
  auto account_id = identity_.web_account(req);
  // A session can name an account that no longer exists; that visitor gets the sign-in card like
  // anyone without a session.
  auto account = account_id ? db_.account(*account_id) : std::nullopt;
  // Fetched before the branch because both the sign-in card and the dashboard's own forms carry
  // it.
  const std::string token_field = identity_.form_guard().field_for(req, res);
  if (!account) {
    html_answer(res, 200, "Screen ZARN dashboard", sign_in_card(token_field, identity_.sign_up_note(), ""));
    return;
  }
  DashboardView view;
  view.email = account->email;
  view.public_url = settings_.public_url;
  view.token_field = token_field;
  // One moment is used for both the count and the list, so a capture expiring in between cannot
  // make them disagree.
  view.now = unix_now();
  view.total = db_.shared_capture_count(account->id, view.now);
  // Rounds up, with at least one page even for an empty account. Were captures_per_page 10, 21
  // captures would give (21 + 9) / 10 = 3 pages.
  view.pages = std::max<std::int64_t>(1, (view.total + captures_per_page - 1) / captures_per_page);
  // A page past the end shows the last one, for example after captures on it were withdrawn. Pages
  // count from 1, so the offset below takes one off: page 3 at 10 a page skips 20.
  view.page = std::min(positive_number(req.param("page"), 1), view.pages);
  view.captures = db_.shared_captures_of(account->id, view.now, (view.page - 1) * captures_per_page, captures_per_page);
  view.lifetime = db_.capture_lifetime(account->id);
  view.notice = dashboard_notice(req.param("done"));
  dashboard_answer(res, 200, dashboard_body(view), files_.media_origin());
}

std::optional<Account> PageService::form_account(const HttpRequest& req, HttpResponse& res) {
  // The form is checked before the session, so a post that fails it learns nothing about the
  // account. An empty result means the response is already written and the caller must simply
  // return.
  const FormCheck form = identity_.form_guard().check(req);
  if (form == FormCheck::ForeignOrigin) {
    foreign_form_answer(res);
    return std::nullopt;
  }
  if (form == FormCheck::NoToken) {
    dashboard_answer(res, 403,
                     "<h1>Nothing was done</h1><p class=\"problem\" role=\"alert\">This page had expired, so nothing "
                     "was done.</p><p>Please try again from <a href=\"/dashboard\">your captures</a>.</p>");
    return std::nullopt;
  }
  auto account_id = identity_.web_account(req);
  auto account = account_id ? db_.account(*account_id) : std::nullopt;
  if (!account) see_dashboard(res, "");
  return account;
}

void PageService::dashboard_captures(const HttpRequest& req, HttpResponse& res) {
  auto account = form_account(req, res);
  if (!account) return;
  const std::int64_t now = unix_now();
  std::vector<Capture> chosen;
  // The ids come from the browser, so each is checked for shape, owner and state before it counts
  // as chosen. Everything below works on this filtered list only.
  for (const std::string& id : all_values(req, "capture")) {
    if (!is_capture_id(id)) continue;
    auto capture = db_.capture(id);
    // Another account's capture, or one gone since the page was made, is passed over.
    if (capture && capture->account_id == account->id && capture->confirmed && !expired(*capture, now)) {
      chosen.push_back(std::move(*capture));
    }
  }
  if (chosen.empty()) {
    see_dashboard(res, "none");
    return;
  }
  const std::string action = req.param("action");
  if (action == "expire") {
    // The choice is validated before the loop, so a bad one changes no capture at all.
    const auto choice = lifetime_choice(req.param("expire_in"));
    if (!choice) {
      dashboard_answer(res, 400,
                       "<h1>Nothing was done</h1><p class=\"problem\" role=\"alert\">Choose when the "
                       "captures should be withdrawn.</p><p><a href=\"/dashboard\">Back</a></p>");
      return;
    }
    // The new expiry counts from now, not from when the capture was taken: at 1000, a choice of
    // 3600 seconds stores 4600. A choice of 0 is stored as 0 and not added to the clock.
    for (const Capture& capture : chosen)
      db_.set_capture_expiry(capture.id, choice->seconds ? now + choice->seconds : 0);
    see_dashboard(res, "expiry");
    return;
  }
  if (action != "withdraw") {
    dashboard_answer(res, 400,
                     "<h1>Nothing was done</h1><p class=\"problem\" role=\"alert\">Choose what to do "
                     "with the captures.</p><p><a href=\"/dashboard\">Back</a></p>");
    return;
  }
  // Withdrawing takes two posts. The first only shows the chosen captures with a fresh form token;
  // the second brings confirm=yes and goes through all the checks above again.
  if (req.param("confirm") != "yes") {
    const std::string token_field = identity_.form_guard().field_for(req, res);
    dashboard_answer(res, 200, withdraw_confirmation_body(settings_.public_url, token_field, chosen),
                     files_.media_origin());
    return;
  }
  for (const Capture& capture : chosen) withdraw_capture(db_, files_, capture);
  see_dashboard(res, "withdrawn");
}

void PageService::dashboard_settings(const HttpRequest& req, HttpResponse& res) {
  auto account = form_account(req, res);
  if (!account) return;
  // The same list of choices as for a single capture's expiry, but the length itself is stored on
  // the account rather than a moment computed from now.
  const auto choice = lifetime_choice(req.param("lifetime"));
  if (!choice) {
    dashboard_answer(res, 400,
                     "<h1>Not saved</h1><p class=\"problem\" role=\"alert\">Choose one of the offered "
                     "times.</p><p><a href=\"/dashboard\">Back</a></p>");
    return;
  }
  db_.set_capture_lifetime(account->id, choice->seconds);
  see_dashboard(res, "settings");
}

// A GET that changes nothing, so it needs the session but no form token.
void PageService::dashboard_archive(const HttpRequest& req, HttpResponse& res) {
  auto account_id = identity_.web_account(req);
  if (!account_id) {
    see_dashboard(res, "");
    return;
  }
  const std::int64_t now = unix_now();
  std::vector<ArchiveEntry> entries;
  for (const Capture& capture : db_.captures_of(*account_id)) {
    // The listing also holds unconfirmed and expired captures; the archive leaves them out, as the
    // share pages do.
    if (!capture.confirmed || expired(capture, now)) continue;
    const std::string key = file_key(capture.id, FileRole::File);
    // Opened here for its size only. The reader closes at the end of each round, and the archive
    // gets the key and the size, so many captures do not mean many open files.
    auto reader = files_.open(key);
    if (!reader) continue;  // withdrawn since the listing
    entries.push_back({key, archive_name(capture), reader->size(), capture.taken_at});
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition", "attachment; filename=\"screen-zarn-captures.zip\"");
  res.set_file(make_capture_archive(files_, std::move(entries)), "application/zip");
  page_headers(res);
}

void PageService::dashboard_delete_account(const HttpRequest& req, HttpResponse& res) {
  auto account = form_account(req, res);
  if (!account) return;
  // Taken without a filter, so unconfirmed and expired captures are withdrawn too. The
  // confirmation page counts only shared ones and may show a smaller number.
  const std::vector<Capture> captures = db_.captures_of(account->id);
  if (req.param("confirm") != "yes") {
    const std::string token_field = identity_.form_guard().field_for(req, res);
    dashboard_answer(res, 200,
                     delete_account_confirmation_body(account->email, token_field,
                                                      db_.shared_capture_count(account->id, unix_now())));
    return;
  }
  // The records first, so that nothing is served while the files go.
  for (const Capture& capture : captures) withdraw_capture(db_, files_, capture);
  // The account goes last: if a withdrawal throws, it still exists and the deletion can be tried
  // again.
  db_.delete_account(account->id);
  res.set_header("Set-Cookie", identity_.session_cookie("", 0));
  dashboard_answer(res, 200,
                   "<h1>Your account was deleted</h1><p>Every capture was withdrawn and every file "
                   "deleted. <a href=\"/dashboard\">Sign in or create an account</a>.</p>");
}

void PageService::dashboard_sign_in(const HttpRequest& req, HttpResponse& res) {
  const FormCheck form = identity_.form_guard().check(req);
  if (form == FormCheck::ForeignOrigin) {
    foreign_form_answer(res);
    return;
  }
  // Each refusal shows the card again with a new form token, so the visitor can retry at once.
  auto card_again = [&](int status, std::string_view problem) {
    const std::string token_field = identity_.form_guard().field_for(req, res);
    html_answer(res, status, "Screen ZARN dashboard", sign_in_card(token_field, identity_.sign_up_note(), problem));
  };
  if (form == FormCheck::NoToken) {
    card_again(403, "This page had expired, so nothing was done. Please try again.");
    return;
  }
  IdentityService::SignInOutcome outcome =
      identity_.sign_in(req.param("email"), req.param("password"), req.param("invite"), req.client_address);
  // Handed over before the outcome is examined, so refused and successful attempts both carry it.
  res.hold = outcome.hold;
  if (!outcome.account) {
    const IdentityService::SignInRefusal& refusal = outcome.account.error();
    // A positive wait means that attempts are blocked for now, answered with 429 and Retry-After;
    // any other refusal is a 401.
    const bool locked = refusal.retry_after.count() > 0;
    card_again(locked ? 429 : 401, refusal.text);
    if (locked) res.set_header("Retry-After", std::to_string(refusal.retry_after.count()));
    return;
  }
  res.status = 303;
  res.set_header("Location", "/dashboard");
  // The session is created only on this path, after the account is known, and the redirect keeps a
  // reload from posting the password again.
  res.set_header("Set-Cookie", identity_.new_web_session(outcome.account->id));
}

void PageService::dashboard_sign_out(const HttpRequest& req, HttpResponse& res) {
  const FormCheck form = identity_.form_guard().check(req);
  if (form == FormCheck::ForeignOrigin) {
    foreign_form_answer(res);
    return;
  }
  if (form == FormCheck::NoToken) {
    html_answer(res, 403, "Screen ZARN dashboard",
                "<h1>Not signed out</h1><p class=\"problem\" role=\"alert\">This page had expired, so nothing was "
                "done.</p><p>Please sign out from <a href=\"/dashboard\">your captures</a>.</p>");
    return;
  }
  // Sessions are looked up by the SHA-256 of the cookie, not by its value. Without a cookie there
  // is nothing to delete, and the redirect follows all the same.
  if (auto value = cookie(req, "zarn_session")) db_.delete_web_session(sha256_hex(*value));
  res.status = 303;
  res.set_header("Location", "/dashboard");
  res.set_header("Set-Cookie", identity_.session_cookie("", 0));
}

void PageService::home(const HttpRequest&, HttpResponse& res) {
  html_answer(res, 200, "Screen ZARN",
              "<h1>Screen ZARN</h1><p>This is a Screen ZARN capture service. "
              "<a href=\"/dashboard\">See your captures</a>.</p>");
}

}  // namespace zarn::server
