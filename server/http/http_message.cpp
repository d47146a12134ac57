/*
 * Gives handlers parameter lookups on a request, header and content setters on an answer, and the
 * reason phrase for a status code. An answer's content is either the body string or a file reader:
 * set_content and set_file drop the other one and then record the type through set_header. Since
 * set_header overwrites a name already present, calling them again leaves one Content-Type holding
 * the latest value.
 */
#include "http/http_message.h"

namespace zarn::server {

std::string HttpRequest::param(std::string_view name) const {
  // A missing parameter and an empty one both come back as ""; has_param tells them apart.
  return std::string(first_value(params, name).value_or(""));
}

bool HttpRequest::has_param(std::string_view name) const { return first_value(params, name).has_value(); }

void HttpResponse::set_header(std::string_view name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (same_name(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

// The view points into the stored header, so a later set_header can leave it dangling.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

void HttpResponse::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  // A file that stays set would take the place of this body.
  file.reset();
  set_header("Content-Type", std::string(type));
}

void HttpResponse::set_file(std::unique_ptr<FileReader> reader, std::string_view type) {
  body.clear();
  file = std::move(reader);
  set_header("Content-Type", std::string(type));
}

std::string_view status_text(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

}  // namespace zarn::server
