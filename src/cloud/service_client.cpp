/*
 * Turns the operations on captures and on the account's watermark into HTTP requests, and their
 * answers into typed values or a ServiceError. Requests that carry the token go through
 * call_service, which sorts the failures, and JSON answers go to the strict readers, whose error
 * text ends up in a Failed error. The file itself bypasses call_service and goes to the address,
 * with the form fields, that start_upload returned. A capture therefore runs through start_upload,
 * send_upload and confirm_upload, the last with the identifier from the first. The functions share
 * no state.
 */
#include "cloud/service_client.h"

#include <openssl/rand.h>

#include <array>
#include <random>

#include <nlohmann/json.hpp>

#include "cloud/http.h"
#include "cloud/web_address.h"
#include "json/strict_json.h"
#include "platform/memory.h"
#include "zarn/build_config.h"

namespace zarn::cloud {
namespace {

using detail::HttpRequest;
using detail::HttpResponse;
using nlohmann::json;

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

HttpRequest service_request(const ServiceConfig& config, std::string method, std::string url) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = config.request_timeout;
  return request;
}

// The status line of a refusal, and the service's own sentence when its body
// is the service's JSON error ({"error","message"}): why an account's quota
// refused an upload, for example.
std::string refusal_text(const HttpRequest& request, const HttpResponse& response) {
  std::string text = detail::status_text(request, response);
  // The false turns exceptions off: a body that is not JSON, such as an HTML error page or an
  // empty one, gives a discarded value, which is not an object, and the status line stands alone.
  const json body = json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    const auto message = body.find("message");
    if (message != body.end() && message->is_string()) text += ": " + message->get<std::string>();
  }
  return text;
}

// Sends a request to the service and applies the error rule: 401 and 403 end
// the session, every other failure is Failed with a text.
std::expected<HttpResponse, ServiceError> call_service(const HttpRequest& request) {
  auto response = detail::perform(request);
  if (!response) return std::unexpected(ServiceError::failed(std::move(response.error())));
  // Must come before the test for 400 and up, which would report 401 and 403 as Failed. A status
  // below 400 goes back to the caller as an answer.
  if (response->status == 401 || response->status == 403) return std::unexpected(ServiceError::session_invalid());
  if (response->status >= 400) return std::unexpected(ServiceError::failed(refusal_text(request, *response)));
  return std::move(*response);
}

// For requests whose success the status alone tells. Errors keep their kind, so the caller still
// sees SessionInvalid.
std::expected<void, ServiceError> call_without_answer(const HttpRequest& request) {
  auto response = call_service(request);
  if (!response) return std::unexpected(std::move(response.error()));
  return {};
}

std::expected<std::string, std::string> string_member(const json& object, std::string_view record, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(strict_json::missing_key(record, key));
  if (!it->is_string()) return std::unexpected(strict_json::wrong_type(record, key, "a string"));
  return it->get<std::string>();
}

// Reads one target, all or nothing: the first bad member ends the reading. The key serves only the
// error texts, so the file's and the poster's target share this code and can still be told apart.
std::expected<Upload, std::string> read_upload(const json& value, const char* key) {
  const std::string record = std::string("upload target \"") + key + "\"";
  if (!value.is_object()) return std::unexpected(strict_json::wrong_type("the answer", key, "an object"));
  auto url = string_member(value, record, "url");
  if (!url) return std::unexpected(url.error());
  auto fields = value.find("fields");
  if (fields == value.end()) return std::unexpected(strict_json::missing_key(record, "fields"));
  if (!fields->is_object()) return std::unexpected(strict_json::wrong_type(record, "fields", "an object"));
  Upload upload{std::move(*url), {}};
  for (const auto& [name, field] : fields->items()) {
    // A number or null is refused rather than converted to text. The error gives the path: a
    // number under "policy" is reported at fields.policy.
    if (!field.is_string()) return std::unexpected(strict_json::wrong_type(record, "fields." + name, "a string"));
    upload.fields.emplace(name, field.get<std::string>());
  }
  return upload;
}

// The ranges are spelled out for ASCII, so bytes from 0x80 up never match, whatever the locale: a
// UTF-8 é is encoded as %C3%A9.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The share link goes to the clipboard and the browser, the picture's
// address into the main window: a link must be a web address, and the picture
// lie on the share link's own site, where the service serves it.
std::optional<std::string> check_addresses(const Started& started) {
  const auto link = web_origin(started.url);
  if (!link) return "the answer's url is not an http or https address";
  // Compares two optionals. Since link holds a value here, a picture address without any origin
  // differs from it too and is refused by the same test.
  if (web_origin(started.image_url) != link) return "the answer's imageUrl is not on the share link's site";
  return std::nullopt;
}

}  // namespace

ServiceConfig default_service_config() { return ServiceConfig{zarn::build::service_url}; }

std::string metadata_json(const Metadata& metadata) {
  // nlohmann::json keeps object keys in a std::map, so they come out in byte order.
  json object = json::object();
  object["bytes"] = metadata.bytes;
  object["height"] = metadata.height;
  object["takenAt"] = metadata.taken_at;
  object["width"] = metadata.width;
  // The presence of a duration, not its size, makes a video: 0 still writes both keys. Bytes 10,
  // height 2, taken_at 3, width 4 and duration 5 give
  // {"bytes":10,"duration":5,"height":2,"kind":"video","takenAt":3,"width":4}.
  if (metadata.duration_ms) {
    object["duration"] = *metadata.duration_ms;
    object["kind"] = "video";
  }
  return object.dump();
}

std::string capture_path(const ServiceConfig& config, std::string_view id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string path = config.base_url + "/captures/";
  for (const char ch : id) {
    // Plain char may be signed: byte 0xC3 would then be negative and c >> 4 would index before the
    // start of hex.
    const auto c = static_cast<unsigned char>(ch);
    // "." and ".." alone are dot segments that URL handling would resolve
    // to another path, so their dots are encoded too.
    if (unreserved(c) && !(c == '.' && id.find_first_not_of('.') == std::string_view::npos && id.size() <= 2)) {
      path += ch;
    } else {
      path += '%';
      // High half first: "?" is 0x3F, so hex[3] and hex[15] give %3F. An identifier ".." becomes
      // %2E%2E, while "..." and "a..b" keep their dots, being ordinary path segments.
      path += hex[c >> 4];
      path += hex[c & 15];
    }
  }
  return path;
}

// Checks only the shape of the answer and returns the first problem it meets. Whether the
// addresses are acceptable is left to check_addresses, which start_upload calls afterwards.
std::expected<Started, std::string> read_started(std::string_view body) {
  auto parsed = strict_json::parse(body, detail::answer_limits);
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = *parsed;
  if (!value.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));

  constexpr std::string_view record = "the answer";
  auto id = string_member(value, record, "id");
  if (!id) return std::unexpected(id.error());
  auto url = string_member(value, record, "url");
  if (!url) return std::unexpected(url.error());
  auto image_url = string_member(value, record, "imageUrl");
  if (!image_url) return std::unexpected(image_url.error());
  auto upload_value = value.find("upload");
  if (upload_value == value.end()) return std::unexpected(strict_json::missing_key(record, "upload"));
  auto upload = read_upload(*upload_value, "upload");
  if (!upload) return std::unexpected(upload.error());

  Started started{std::move(*id), std::move(*url), std::move(*image_url), std::move(*upload), std::nullopt};
  auto poster = value.find("posterUpload");
  // Here null means the same as a missing key: there is no poster target. One that is present must
  // be complete, or the whole answer fails even though the file's own target was good.
  if (poster != value.end() && !poster->is_null()) {
    auto poster_upload = read_upload(*poster, "posterUpload");
    if (!poster_upload) return std::unexpected(poster_upload.error());
    started.poster_upload = std::move(*poster_upload);
  }
  return started;
}

// Unlike logo and stamp, text may not be null: a missing key leaves it empty, but null is a wrong
// type.
std::expected<Watermark, std::string> read_watermark(std::string_view body) {
  auto parsed = strict_json::parse(body, detail::answer_limits);
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = *parsed;
  if (!value.is_object()) return std::unexpected(std::string("the watermark is not a JSON object"));
  constexpr std::string_view record = "the watermark";
  Watermark watermark;
  if (auto text = value.find("text"); text != value.end()) {
    if (!text->is_string()) return std::unexpected(strict_json::wrong_type(record, "text", "a string"));
    watermark.text = text->get<std::string>();
  }
  // Each pair ties a key to the member it fills, so both follow one rule. Skipping null leaves the
  // optional unset, which watermark_json writes as null again.
  for (auto [key, target] : {std::pair{"logo", &watermark.logo}, std::pair{"stamp", &watermark.stamp}}) {
    auto member = value.find(key);
    if (member == value.end() || member->is_null()) continue;
    if (!member->is_string()) return std::unexpected(strict_json::wrong_type(record, key, "a string or null"));
    *target = member->get<std::string>();
  }
  return watermark;
}

std::string watermark_json(const Watermark& watermark) {
  // Written by hand: the key order is text, logo, stamp, not byte order.
  auto optional = [](const std::optional<std::string>& value) {
    // dump adds the quotes and the escapes, so a quote or line break in a value cannot break the
    // hand-written frame. An unset value is the bare word null, not a string.
    return value ? json(*value).dump() : std::string("null");
  };
  return "{\"text\":" + json(watermark.text).dump() + ",\"logo\":" + optional(watermark.logo) +
         ",\"stamp\":" + optional(watermark.stamp) + "}";
}

std::string new_boundary() {
  std::array<unsigned char, 16> uuid{};
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    // The system's random source failed; a boundary needs to be unlikely in
    // the body, not secret.
    std::random_device device;
    for (auto& byte : uuid) byte = static_cast<unsigned char>(device());
  }
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10 and the other six stay: 0xFF turns into 0xBF and 0x00 into 0x80, so
  // this byte's first digit is 8, 9, a or b.
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string boundary = "zarn-";
  for (const unsigned char byte : uuid) {
    boundary += hex[byte >> 4];
    boundary += hex[byte & 15];
  }
  return boundary;
}

std::string multipart_body(const Upload& target, std::span<const std::uint8_t> bytes, std::string_view boundary) {
  std::string body;
  // The extra 2048 bytes are for the fields, delimiters and part headers, so that appending a
  // large file need not move the buffer. Longer fields still work, as the string grows.
  body.reserve(bytes.size() + 2048);
  platform::prefer_huge_pages(body.data(), body.capacity());
  for (const auto& [name, value] : target.fields) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  auto type = target.fields.find("Content-Type");
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"capture\"\r\nContent-Type: ";
  body += type != target.fields.end() ? std::string_view(type->second) : std::string_view("image/png");
  body += "\r\n\r\n";
  body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The line break before the delimiter belongs to the delimiter, not to the file, so the receiver
  // gets the bytes unchanged. The two dashes after the last boundary end the body.
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

std::expected<Started, ServiceError> start_upload(const ServiceConfig& config, const std::string& token,
                                                  const Metadata& metadata) {
  const std::string body = metadata_json(metadata);
  HttpRequest request = service_request(config, "POST", config.base_url + "/captures");
  request.headers = {bearer(token), "Content-Type: application/json"};
  request.body = body;
  auto response = call_service(request);
  if (!response) return std::unexpected(std::move(response.error()));
  auto started = read_started(response->body);
  if (!started) return std::unexpected(ServiceError::failed(std::move(started.error())));
  // read_started accepts any strings as addresses, so this test has to pass before the caller may
  // see the links.
  if (auto refused = check_addresses(*started)) return std::unexpected(ServiceError::failed(std::move(*refused)));
  return std::move(*started);
}

std::expected<void, ServiceError> send_upload(const ServiceConfig& config, const Upload& target,
                                              std::span<const std::uint8_t> bytes) {
  const std::string boundary = new_boundary();
  const std::string body = multipart_body(target, bytes, boundary);
  HttpRequest request;
  request.method = "POST";
  request.url = target.url;
  request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
  request.body = body;
  request.timeout = config.upload_timeout;
  request.read_body = false;
  // Calls perform directly, not call_service: a 401 or 403 from the target refuses this form and
  // says nothing about the session, so it must not come out as SessionInvalid.
  auto response = detail::perform(request);
  if (!response) return std::unexpected(ServiceError::failed(std::move(response.error())));
  if (response->status >= 400) return std::unexpected(ServiceError::failed(detail::status_text(request, *response)));
  return {};
}

std::expected<void, ServiceError> confirm_upload(const ServiceConfig& config, const std::string& token,
                                                 std::string_view id) {
  HttpRequest request = service_request(config, "PUT", capture_path(config, id));
  request.headers = {bearer(token)};
  request.body = std::string_view{};
  request.read_body = false;
  return call_without_answer(request);
}

std::expected<void, ServiceError> delete_capture(const ServiceConfig& config, const std::string& token,
                                                 std::string_view id) {
  HttpRequest request = service_request(config, "DELETE", capture_path(config, id));
  request.headers = {bearer(token)};
  request.read_body = false;
  return call_without_answer(request);
}

std::expected<Watermark, ServiceError> fetch_watermark(const ServiceConfig& config, const std::string& token) {
  HttpRequest request = service_request(config, "GET", config.base_url + "/watermark");
  request.headers = {bearer(token)};
  auto response = call_service(request);
  if (!response) return std::unexpected(std::move(response.error()));
  auto watermark = read_watermark(response->body);
  if (!watermark) return std::unexpected(ServiceError::failed(std::move(watermark.error())));
  return std::move(*watermark);
}

// Sends the whole record: an unset logo or stamp goes out as null rather than being left out. A
// caller who changes only the text should start from the record fetch_watermark returned.
std::expected<void, ServiceError> store_watermark(const ServiceConfig& config, const std::string& token,
                                                  const Watermark& watermark) {
  const std::string body = watermark_json(watermark);
  HttpRequest request = service_request(config, "PUT", config.base_url + "/watermark");
  request.headers = {bearer(token), "Content-Type: application/json"};
  request.body = body;
  request.read_body = false;
  return call_without_answer(request);
}

}  // namespace zarn::cloud
