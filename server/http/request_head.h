// The head of an HTTP/1.1 request (request line and header fields), read
// strictly: anything a proxy in front of the service could frame differently
// from the service itself is refused rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::server {

enum class HttpVersion { Http10, Http11 };

// What the client asked to happen to the connection after the answer.
enum class ConnectionAfter { KeepOpen, Close };

struct HeaderField {
  std::string name;
  std::string value;
};

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target before "?", percent-decoded
  std::string query;   // the target after "?", as sent
  HttpVersion version = HttpVersion::Http11;
  std::vector<HeaderField> fields;
  std::uint64_t content_length = 0;  // 0 when the request has no body
  ConnectionAfter connection = ConnectionAfter::KeepOpen;
  bool expects_continue = false;  // "Expect: 100-continue"

  // The first field of that name (compared without case), if any.
  std::optional<std::string_view> field(std::string_view name) const;
  std::size_t field_count(std::string_view name) const;
};

inline constexpr std::size_t max_head_fields = 100;

enum class HeadError {
  Malformed,
  BadTarget,
  UnsupportedVersion,
  TooManyFields,
  MissingHost,
  BadContentLength,
  LengthAndEncoding,
  EncodingWithoutLength,
  UnknownExpectation,
};

// Where the head ends in `buffer`: the index just past its empty line, once
// the whole head is there.
std::optional<std::size_t> find_head_end(std::string_view buffer);

// `head` is everything up to and including the empty line that ends it.
std::expected<RequestHead, HeadError> parse_request_head(std::string_view head);

// The answer to a refused head.
struct HeadRefusal {
  int status;
  std::string_view code;
  std::string_view message;
};
HeadRefusal refusal_for(HeadError error);

bool same_name(std::string_view a, std::string_view b);  // ASCII, without case

}  // namespace zarn::server
