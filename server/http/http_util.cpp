/*
 * Builds the JSON and HTML answers that handlers send, and picks bearer tokens and cookies out of
 * requests. json_error goes through json_answer, while html_answer joins page_headers, a content
 * policy and html_document into one response. Only the title is escaped on that path, so whoever
 * composes a page body has to pass inserted text through html_escape first.
 */
#include "http/http_util.h"

#include <cctype>

namespace zarn::server {

// Strings in the value must be valid UTF-8, since dump() throws on other bytes. In that case the
// status and cache header are already set but the content is not.
void json_answer(HttpResponse& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void json_error(HttpResponse& res, int status, std::string_view code, std::string_view message) {
  json_answer(res, status, nlohmann::json{{"error", code}, {"message", message}});
}

// Works in a single pass, so the ampersands it writes are not escaped again. Both kinds of quote
// are replaced, which suits attributes quoted either way.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> bearer_token(const HttpRequest& req) {
  // Two such fields would leave it open which one counts, so they are refused. The check also
  // guarantees that the field dereferenced next exists.
  if (req.header_count("Authorization") != 1) return std::nullopt;
  const std::string value(*req.header("Authorization"));
  // Seven is the length of "bearer " with its space; a value no longer than that has no token.
  if (value.size() <= 7) return std::nullopt;
  std::string scheme = value.substr(0, 7);
  // The scheme matches in either case, while the token keeps its own. The cast matters because
  // tolower is undefined for negative char values.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::nullopt;
  std::string token = value.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  if (token.empty()) return std::nullopt;
  return token;
}

// Goes through the Cookie fields in order and returns the first match. Names are compared exactly,
// case included, and values come back undecoded.
std::optional<std::string> cookie(const HttpRequest& req, std::string_view name) {
  for (const HeaderField& field : req.head.fields) {
    if (!same_name(field.name, "Cookie")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view pair = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const size_t eq = pair.find('=');
      // Split at the first "=", so "a=b=c" gives "b=c" for the name a. A piece without "=" is
      // passed over.
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

void page_headers(HttpResponse& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  // Not no-referrer: under it browsers send "Origin: null" with the pages'
  // own forms, which the form guard must refuse as it would a forged one.
  // Other sites still learn nothing of the address a visitor came from.
  res.set_header("Referrer-Policy", "same-origin");
}

std::string html_document(std::string_view title, std::string_view body) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  page += html_escape(title);
  page +=
      "</title><style>"
      "body{font-family:system-ui,sans-serif;margin:0;background:#f4f5f7;color:#1c1e21}"
      "main{max-width:960px;margin:0 auto;padding:2rem 1rem}"
      "h1{font-size:1.5rem}"
      "form.card{background:#fff;max-width:22rem;margin:3rem auto;padding:1.5rem 2rem;border-radius:8px;"
      "box-shadow:0 1px 4px rgba(0,0,0,.12)}"
      "label{display:block;margin:.8rem 0 .3rem}"
      "input[type=email],input[type=password]{width:100%;box-sizing:border-box;padding:.5rem;font-size:1rem}"
      "button{margin-top:1rem;padding:.5rem 1rem;font-size:1rem;cursor:pointer}"
      ".problem{color:#b00020}"
      ".media{max-width:100%;max-height:85vh;width:auto;height:auto;display:block;margin:1rem auto;"
      "box-shadow:0 1px 6px rgba(0,0,0,.2)}.caption{text-align:center}"
      "ul.captures{list-style:none;padding:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));"
      "gap:1rem}"
      "ul.captures li{background:#fff;border-radius:6px;padding:.5rem;box-shadow:0 1px 3px rgba(0,0,0,.1)}"
      "ul.captures img{width:100%;height:140px;object-fit:contain;background:#eee}"
      "small{color:#555}"
      "</style></head><body><main>";
  page += body;
  page += "</main></body></html>";
  return page;
}

void html_answer(HttpResponse& res, int status, std::string_view title, std::string_view body,
                 std::string_view media_origin) {
  res.status = status;
  page_headers(res);
  res.set_header("Cache-Control", "no-store");
  // A browser holds a redirected picture to the policy too, so a bucket's
  // origin must be named or its files do not show.
  const std::string media = media_origin.empty() ? "'self'" : "'self' " + std::string(media_origin);
  // Directives are separated by semicolons, so media_origin has to be a bare origin. Scripts are
  // covered by default-src 'none', as no directive here allows them.
  res.set_header("Content-Security-Policy", "default-src 'none'; img-src " + media + "; media-src " + media +
                                                "; style-src 'unsafe-inline'; form-action 'self' "
                                                "http://localhost:47821; frame-ancestors 'none'; base-uri 'none'");
  res.set_content(html_document(title, body), "text/html; charset=utf-8");
}

// Counts the bytes that do not have the continuation form 10xxxxxx. A character stored as C3 A9
// counts once: C3 masks to C0 and is counted, A9 masks to 80 and is not. The text is not
// validated.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace zarn::server
