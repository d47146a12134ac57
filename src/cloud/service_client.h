// Client of the capture service: announce a capture, send its file to the
// upload target the service hands out, confirm or delete it, and read or write
// the account's watermark. Every call blocks its thread until the answer or the
// failure, uses a new HTTP client and keeps nothing between calls, so calls may
// run on several threads at once. No lock of the caller should be held across one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::cloud {

struct ServiceConfig {
  std::string base_url;  // without a trailing slash, e.g. "https://api.example/v1"
  // Overall time limits (connecting, sending and reading the answer together).
  std::chrono::milliseconds request_timeout{20'000};  // every request but send_upload
  std::chrono::milliseconds upload_timeout{180'000};  // send_upload
};

// The build's capture service address with the standard time limits.
ServiceConfig default_service_config();

// A failure of a service request: the service no longer accepts the session
// (401 or 403); it could not be reached or could not answer for now (no
// connection, a time-out, a 5xx status), so the same request may work later;
// or anything else, with a text.
struct ServiceError {
  enum class Kind { SessionInvalid, Unreachable, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // empty for SessionInvalid

  static ServiceError session_invalid() { return {Kind::SessionInvalid, {}}; }
  static ServiceError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
  static ServiceError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool is_session_invalid() const { return kind == Kind::SessionInvalid; }
  bool is_unreachable() const { return kind == Kind::Unreachable; }
  bool operator==(const ServiceError&) const = default;
};

// What start_upload announces. A picture has no duration; a video has one.
struct Metadata {
  std::uint64_t bytes = 0;  // length of the file send_upload will send (a poster not counted)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t taken_at = 0;                // milliseconds since 1970-01-01 UTC
  std::optional<std::uint64_t> duration_ms;  // set for a video only
};

// Compact JSON with the keys in byte order:
// {"bytes":…,"height":…,"takenAt":…,"width":…} for a picture,
// {"bytes":…,"duration":…,"height":…,"kind":"video","takenAt":…,"width":…} for a video.
std::string metadata_json(const Metadata& metadata);

// Form fields of an upload target. std::map keeps them in byte order of the names.
using UploadFields = std::map<std::string, std::string>;

// Where to send a file: a pre-signed multipart form upload.
struct Upload {
  std::string url;  // absolute address receiving the POST
  UploadFields fields;
  bool operator==(const Upload&) const = default;
};

// The answer of start_upload.
struct Started {
  std::string id;                       // the service's identifier of the capture
  std::string url;                      // the share link
  std::string image_url;                // the picture itself (a video's poster)
  Upload upload;                        // where the file goes
  std::optional<Upload> poster_upload;  // where a video's poster goes, if anywhere
  bool operator==(const Started&) const = default;
};

// The account's watermark as the service keeps it.
struct Watermark {
  std::string text;
  std::optional<std::string> logo;   // data URL of a PNG or JPEG picture
  std::optional<std::string> stamp;  // stamp PNG in standard base64
  bool operator==(const Watermark&) const = default;
};

// base address + "/captures/" + the identifier, every byte of the identifier
// outside the URL's unreserved set (letters, digits, "-", ".", "_", "~")
// percent-encoded ("#" becomes "%23", "/" "%2F"), and the dots of an identifier
// that is exactly "." or ".." too, so that no identifier can reach another path
// of the service. A plain identifier is unchanged.
std::string capture_path(const ServiceConfig& config, std::string_view id);

// POST /captures with the metadata; answers the identifier, links and targets.
std::expected<Started, ServiceError> start_upload(const ServiceConfig& config, const std::string& token,
                                                  const Metadata& metadata);

// Posts the file as multipart form data to the target's address, without the
// access token. Every failure is ServiceError::Kind::Failed, never SessionInvalid.
std::expected<void, ServiceError> send_upload(const ServiceConfig& config, const Upload& target,
                                              std::span<const std::uint8_t> bytes);

// PUT /captures/{id}: the file has arrived.
std::expected<void, ServiceError> confirm_upload(const ServiceConfig& config, const std::string& token,
                                                 std::string_view id);

// DELETE /captures/{id}. A capture the service does not know is a failure.
std::expected<void, ServiceError> delete_capture(const ServiceConfig& config, const std::string& token,
                                                 std::string_view id);

// GET of a file the service serves (a capture's picture), at most max_bytes.
std::expected<std::string, ServiceError> fetch_file(const ServiceConfig& config, const std::string& url,
                                                    std::size_t max_bytes);

// GET /watermark.
std::expected<Watermark, ServiceError> fetch_watermark(const ServiceConfig& config, const std::string& token);

// PUT /watermark with {"text":…,"logo":…,"stamp":…} in that order.
std::expected<void, ServiceError> store_watermark(const ServiceConfig& config, const std::string& token,
                                                  const Watermark& watermark);

// The pieces below are what the requests above are made of.

// Reads the answer of POST /captures. Unknown keys are ignored; a key given
// twice, a missing required key or a value of the wrong type is an error.
std::expected<Started, std::string> read_started(std::string_view body);

// Reads a watermark record: a missing "text" is empty, a missing "logo" or
// "stamp" is null, other keys are ignored.
std::expected<Watermark, std::string> read_watermark(std::string_view body);

// {"text":…,"logo":…,"stamp":…}, compact.
std::string watermark_json(const Watermark& watermark);

// "zarn-" and 32 lower-case hex digits of a fresh version-4 UUID.
std::string new_boundary();

// The whole multipart body of send_upload, built in one buffer reserved at the
// file's length + 2048: the target's fields in byte order of their names, then
// the file part, whose type is the field named exactly "Content-Type" or "image/png".
std::string multipart_body(const Upload& target, std::span<const std::uint8_t> bytes, std::string_view boundary);

}  // namespace zarn::cloud
