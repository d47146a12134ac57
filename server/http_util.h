// Small helpers around cpp-httplib shared by the service's handlers.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn::server {

// Answers {"error": code, "message": message} with the status.
void json_error(httplib::Response& res, int status, std::string_view code, std::string_view message);
void json_answer(httplib::Response& res, int status, const nlohmann::json& body);

// Escapes text for HTML content and attribute values.
std::string html_escape(std::string_view text);

// The token of "Authorization: Bearer <token>", if any.
std::optional<std::string> bearer_token(const httplib::Request& req);

// The value of a cookie of the request.
std::optional<std::string> cookie(const httplib::Request& req, std::string_view name);

// The first value of a query or form parameter, or empty.
std::string param(const httplib::Request& req, const char* name);

// Content-Length of the request, if it has a valid one.
std::optional<std::uint64_t> content_length(const httplib::Request& req);

// Headers every page of the service carries.
void page_headers(httplib::Response& res);

// A whole HTML document in the service's plain style; `body` is HTML.
std::string html_document(std::string_view title, std::string_view body);

// Sends an HTML page with the status, no caching and a strict content policy
// (no scripts; pictures and media from the service itself).
void html_answer(httplib::Response& res, int status, std::string_view title, std::string_view body);

// Number of Unicode scalar values of UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace zarn::server
