#include "pages/page_service.h"

#include <ctime>

#include "base/identifiers.h"
#include "http/http_util.h"

namespace zarn::server {
namespace {

std::string format_time(std::uint64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

void not_found_page(HttpResponse& res) {
  html_answer(res, 404, "Not found", "<h1>Not found</h1><p>This capture does not exist or was withdrawn.</p>");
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

}  // namespace

PageService::PageService(const ServiceSettings& settings, Database& db, CaptureFiles& files, IdentityService& identity)
    : settings_(settings), db_(db), files_(files), identity_(identity) {}

void PageService::install(Router& router) {
  using Self = PageService;
  router.add(member_route("GET", "/s/{}", this, &Self::share_page));
  router.add(Route{"GET", "/s/{}/image", Lane::Quick, form_body_limit,
                   [this](const HttpRequest& q, HttpResponse& r) { share_file(q, r, CaptureKind::Picture); }, nullptr});
  router.add(Route{"GET", "/s/{}/video", Lane::Quick, form_body_limit,
                   [this](const HttpRequest& q, HttpResponse& r) { share_file(q, r, CaptureKind::Video); }, nullptr});
  router.add(member_route("GET", "/dashboard", this, &Self::dashboard));
  // The dashboard's sign-in hashes passwords too.
  router.add(member_route("POST", "/dashboard/sign-in", this, &Self::dashboard_sign_in, Lane::Password));
  router.add(member_route("POST", "/dashboard/sign-out", this, &Self::dashboard_sign_out));
  router.add(member_route("GET", "/", this, &Self::home));
}

std::optional<Capture> PageService::shared_capture(const std::string& share) {
  if (!is_share(share)) return std::nullopt;
  auto capture = db_.capture_by_share(share);
  if (!capture || !capture->confirmed) return std::nullopt;
  return capture;
}

void PageService::share_page(const HttpRequest& req, HttpResponse& res) {
  auto capture = shared_capture(req.path_parts.at(0));
  if (!capture) {
    not_found_page(res);
    return;
  }
  const std::string base = settings_.public_url + "/s/" + capture->share;
  std::string body;
  if (capture->kind == CaptureKind::Video) {
    body = "<video class=\"media\" controls autoplay muted loop playsinline";
    if (capture->poster_stored) body += " poster=\"" + html_escape(base + "/image") + "\"";
    body += " src=\"" + html_escape(base + "/video") + "\" width=\"" + std::to_string(capture->width) + "\" height=\"" +
            std::to_string(capture->height) + "\"></video>";
  } else {
    body = "<img class=\"media\" src=\"" + html_escape(base + "/image") + "\" width=\"" +
           std::to_string(capture->width) + "\" height=\"" + std::to_string(capture->height) +
           "\" alt=\"Screenshot taken " + format_time(capture->taken_at) + "\">";
  }
  body += "<p class=\"caption\"><small>Shared with Screen ZARN, " + format_time(capture->taken_at) + "</small></p>";
  html_answer(res, 200, "Screen ZARN capture", body, files_.media_origin());
  res.set_header("Cache-Control", "no-cache");
}

void PageService::share_file(const HttpRequest& req, HttpResponse& res, CaptureKind kind) {
  auto capture = shared_capture(req.path_parts.at(0));
  // The picture of a video is its poster; the video address serves videos only.
  if (!capture || (kind == CaptureKind::Video && capture->kind != CaptureKind::Video)) {
    not_found_page(res);
    return;
  }
  const bool poster = kind == CaptureKind::Picture && capture->kind == CaptureKind::Video;
  const FileRole role = poster ? FileRole::Poster : FileRole::File;
  files_.serve(file_key(capture->id, role), file_type(capture->kind, role), res);
  if (res.status == 404) {
    not_found_page(res);
    return;
  }
  page_headers(res);
}

void PageService::dashboard(const HttpRequest& req, HttpResponse& res) {
  auto account_id = identity_.web_account(req);
  auto account = account_id ? db_.account(*account_id) : std::nullopt;
  const std::string token_field = identity_.form_guard().field_for(req, res);
  if (!account) {
    html_answer(res, 200, "Screen ZARN dashboard", sign_in_card(token_field, identity_.sign_up_note(), ""));
    return;
  }
  std::string body = "<h1>Your captures</h1><p>Signed in as " + html_escape(account->email) +
                     ". <form method=\"post\" action=\"/dashboard/sign-out\" style=\"display:inline\">" + token_field +
                     "<button type=\"submit\">Sign out</button></form></p>";
  std::string items;
  for (const Capture& capture : db_.captures_of(account->id)) {
    if (!capture.confirmed) continue;
    const std::string base = settings_.public_url + "/s/" + capture.share;
    const bool has_picture = capture.kind == CaptureKind::Picture || capture.poster_stored;
    items += "<li><a href=\"" + html_escape(base) + "\">";
    if (has_picture) {
      items += "<img loading=\"lazy\" src=\"" + html_escape(base + "/image") + "\" alt=\"\">";
    }
    items += "</a><br>" + std::string(capture.kind == CaptureKind::Video ? "Video" : "Screenshot") + ", " +
             std::to_string(capture.width) + " × " + std::to_string(capture.height) + "<br><small>" +
             format_time(capture.taken_at) + "</small></li>";
  }
  body += items.empty() ? "<p>No captures yet.</p>" : "<ul class=\"captures\">" + items + "</ul>";
  html_answer(res, 200, "Screen ZARN dashboard", body, files_.media_origin());
}

void PageService::dashboard_sign_in(const HttpRequest& req, HttpResponse& res) {
  const FormCheck form = identity_.form_guard().check(req);
  if (form == FormCheck::ForeignOrigin) {
    foreign_form_answer(res);
    return;
  }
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
  res.hold = outcome.hold;
  if (!outcome.account) {
    const IdentityService::SignInRefusal& refusal = outcome.account.error();
    const bool locked = refusal.retry_after.count() > 0;
    card_again(locked ? 429 : 401, refusal.text);
    if (locked) res.set_header("Retry-After", std::to_string(refusal.retry_after.count()));
    return;
  }
  res.status = 303;
  res.set_header("Location", "/dashboard");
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
