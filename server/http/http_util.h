// Small helpers shared by the service's handlers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_message.h"

namespace zarn::server {

// Answers {"error": code, "message": message} with the status.
void json_error(HttpResponse& res, int status, std::string_view code, std::string_view message);
void json_answer(HttpResponse& res, int status, const nlohmann::json& body);

// Escapes text for HTML content and attribute values.
std::string html_escape(std::string_view text);

// The token of "Authorization: Bearer <token>", if any.
std::optional<std::string> bearer_token(const HttpRequest& req);

// The value of a cookie of the request.
std::optional<std::string> cookie(const HttpRequest& req, std::string_view name);

// Headers every page of the service carries.
void page_headers(HttpResponse& res);

// A whole HTML document in the service's plain style; `body` is HTML.
std::string html_document(std::string_view title, std::string_view body);

// Sends an HTML page with the status, no caching and a strict content policy
// (no scripts; pictures and media from the service itself).
// `media_origin`: where pictures and videos may load from besides the service
// itself (a bucket's origin), or empty.
void html_answer(HttpResponse& res, int status, std::string_view title, std::string_view body,
                 std::string_view media_origin = {});

// Number of Unicode scalar values of UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace zarn::server
