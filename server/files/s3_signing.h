// AWS Signature Version 4 for the two things a browser or the desktop program
// does with the object store directly: upload one file through a POST form
// whose policy pins what may arrive, and download one object through a
// time-limited address. Pure computation: no clock, no network.
//
// The policy document, the form fields and the address come out byte for byte
// as the AWS SDK for JavaScript makes them (createPresignedPost, getSignedUrl
// with path-style addressing), which tests/server/s3/ checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::server::s3 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
};

// Path-style addressing: {endpoint}/{bucket}/{key}. The endpoint is a base
// address such as "http://127.0.0.1:4569" or "https://s3.eu-west-3.amazonaws.com".
struct Location {
  std::string endpoint;
  std::string region;
  std::string bucket;
};

// The sizes a file may have, both ends included.
struct SizeRange {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

// A form upload: POST to `url` a multipart/form-data body with `fields` in this
// order, then the file as the last part (field name "file").
struct PostTarget {
  std::string url;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The policy pins the bucket, the exact key, the exact Content-Type and the
// length (`sizes`; a file whose size was announced gets exactly that), and expires `lifetime_seconds` after
// `now_unix`. The content type must be valid UTF-8: the policy would carry a
// replacement character where the form field does not, and the store would
// refuse the upload.
PostTarget sign_post_policy(const Credentials& credentials, const Location& location, std::string_view key,
                            std::string_view content_type, SizeRange sizes, std::int64_t now_unix,
                            std::int64_t lifetime_seconds);

// A GET address for the object that works without credentials from
// `now_unix` for `lifetime_seconds` (S3 accepts at most 7 days). The answer
// names `content_type` as its type whatever the object was stored with: the
// signed response-content-type parameter, S3's own way to set it, as S3 has
// none to add X-Content-Type-Options.
std::string presign_get(const Credentials& credentials, const Location& location, std::string_view key,
                        std::string_view content_type, std::int64_t now_unix, std::int64_t lifetime_seconds);

// Where the store's addresses point, as a browser's origin: scheme://host[:port].
std::string endpoint_origin(const Location& location);

// The object's path-style address, its key percent-encoded as S3 expects.
std::string object_url(const Location& location, std::string_view key);

// Percent-encodes all but the unreserved characters of RFC 3986 (and "/" when
// `Slashes::Kept`), upper-case hex, as the canonical request of SigV4 wants.
enum class Slashes { Encoded, Kept };
std::string uri_encode(std::string_view text, Slashes slashes);

}  // namespace zarn::server::s3
