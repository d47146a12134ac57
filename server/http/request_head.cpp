/*
 * Turns the raw bytes of a request head into a RequestHead, or into the first HeadError met.
 * find_head_end tells when the head is complete, and parse_request_head then cuts it into lines:
 * the first goes to read_request_line, the others to read_field. read_framing runs last because it
 * looks fields up by name and counts duplicates, which needs the whole list. A failing step ends
 * the parse, and refusal_for maps its error to a status and message.
 */
#include "http/request_head.h"

#include <algorithm>
#include <charconv>

#include "http/form_fields.h"

namespace zarn::server {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::size_t max_method_length = 16;
// The largest 19-digit number is below 2^64, so a value that passes this length check cannot
// overflow.
constexpr std::size_t max_length_digits = 19;  // fits std::uint64_t

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 9110 token characters.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), token_char); }

// Field values: visible characters, spaces, tabs and bytes above 0x7f; never a
// control character.
bool value_char(char c) {
  // Where char is signed, bytes above 0x7f are negative and would fail the comparison with 0x20
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// Refuses spaces, control characters, DEL and every byte above 0x7f. "#" is refused too, so a
// fragment cannot end up in the path or query.
bool target_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && c != '#';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The comma-separated elements of a field value, such as Connection's options.
bool list_has(std::string_view value, std::string_view element) {
  // Elements are trimmed and compared without case, so "Upgrade, Close" has "close". The last
  // element has no comma after it: substr with npos takes the rest, and the loop then ends.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (same_name(trim(value.substr(0, comma)), element)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::expected<void, HeadError> read_request_line(std::string_view line, RequestHead& head) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::unexpected(HeadError::Malformed);
  const std::size_t second = line.find(' ', first + 1);
  // Exactly two spaces are allowed, so a doubled space between method and target is malformed
  // rather than read as an empty target.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return std::unexpected(HeadError::Malformed);
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || method.size() > max_method_length) return std::unexpected(HeadError::Malformed);
  if (version == "HTTP/1.1") {
    head.version = HttpVersion::Http11;
  } else if (version == "HTTP/1.0") {
    head.version = HttpVersion::Http10;
  } else if (version.size() == 8 && version.starts_with("HTTP/") && version[6] == '.') {
    return std::unexpected(HeadError::UnsupportedVersion);
  } else {
    return std::unexpected(HeadError::Malformed);
  }
  // Only the origin form: the service is nobody's proxy.
  if (target.empty() || target.front() != '/' || !std::all_of(target.begin(), target.end(), target_char)) {
    return std::unexpected(HeadError::BadTarget);
  }
  const std::size_t question = target.find('?');
  // The split at "?" comes before decoding, so an encoded "%3F" stays part of the path. For
  // "/a?b=1" the path is "/a" and the query "b=1"; without a "?", substr takes the whole target.
  auto path = percent_decode(target.substr(0, question), PlusSign::Literal);
  if (!path) return std::unexpected(HeadError::BadTarget);
  head.method = std::string(method);
  head.target = std::string(target);
  head.path = std::move(*path);
  head.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  return {};
}

std::expected<void, HeadError> read_field(std::string_view line, RequestHead& head) {
  // A line that starts with white space continues the previous one (obsolete
  // line folding): recipients disagree on it, so it is refused.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::unexpected(HeadError::Malformed);
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = line.substr(colon + 1);
  // The name runs right up to the colon, so white space before the colon or at the start of the
  // line fails the token check, as does an empty name.
  if (!is_token(name) || !std::all_of(value.begin(), value.end(), value_char)) {
    return std::unexpected(HeadError::Malformed);
  }
  // The field after the hundredth is refused, before anything is stored for it.
  if (head.fields.size() == max_head_fields) return std::unexpected(HeadError::TooManyFields);
  head.fields.push_back({std::string(name), std::string(trim(value))});
  return {};
}

// Framing and connection handling, once every field is known.
std::expected<void, HeadError> read_framing(RequestHead& head) {
  const std::size_t hosts = head.field_count("Host");
  // HTTP/1.0 may leave Host out, but a repeated Host is refused in both versions.
  if (hosts > 1 || (hosts == 0 && head.version == HttpVersion::Http11)) return std::unexpected(HeadError::MissingHost);

  const std::size_t lengths = head.field_count("Content-Length");
  const bool encoded = head.field_count("Transfer-Encoding") > 0;
  // With both, a proxy and the service could disagree on where the body ends
  // (RFC 9112, 6.3): that is how requests get smuggled.
  if (encoded && lengths > 0) return std::unexpected(HeadError::LengthAndEncoding);
  // Whatever encoding is named, a body is accepted only by its Content-Length. This must follow
  // the check for both fields, which has its own error.
  if (encoded) return std::unexpected(HeadError::EncodingWithoutLength);
  // Repeated lengths are refused even when they agree.
  if (lengths > 1) return std::unexpected(HeadError::BadContentLength);
  if (lengths == 1) {
    const std::string_view text = *head.field("Content-Length");
    if (text.empty() || text.size() > max_length_digits) return std::unexpected(HeadError::BadContentLength);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), head.content_length);
    // from_chars stops at the first character that is not a digit, so "12abc" parses as 12 and
    // only the end check refuses it. A sign fails as well, since the target is unsigned.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::unexpected(HeadError::BadContentLength);
  }

  const std::string_view connection = head.field("Connection").value_or("");
  // The versions have opposite defaults: 1.0 closes unless "keep-alive" is listed, 1.1 stays open
  // unless "close" is.
  if (head.version == HttpVersion::Http10) {
    head.connection = list_has(connection, "keep-alive") ? ConnectionAfter::KeepOpen : ConnectionAfter::Close;
  } else {
    head.connection = list_has(connection, "close") ? ConnectionAfter::Close : ConnectionAfter::KeepOpen;
  }
  if (auto expect = head.field("Expect")) {
    // The whole value is compared, not a list of elements.
    if (!same_name(*expect, "100-continue")) return std::unexpected(HeadError::UnknownExpectation);
    head.expects_continue = true;
  }
  return {};
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> RequestHead::field(std::string_view name) const {
  for (const auto& f : fields) {
    // The view points into the stored field, so it lasts only while that field is neither changed
    // nor destroyed.
    if (same_name(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::size_t RequestHead::field_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const HeaderField& f) { return same_name(f.name, name); }));
}

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  const std::size_t at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // Steps over the four bytes found: for "GET / HTTP/1.0" and its two line ends, the match is at
  // 14 and the result is 18.
  return at + 4;
}

std::expected<RequestHead, HeadError> parse_request_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::unexpected(HeadError::Malformed);
  head.remove_suffix(2);  // the empty line; every line now ends in CR LF
  RequestHead parsed;
  bool first = true;
  while (!head.empty()) {
    // Always found, because what is left of the head ends in CR LF until it is empty. An empty
    // line in the middle goes to read_field, which refuses it for having no colon.
    const std::size_t end = head.find(line_end);
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + line_end.size());
    // A lone CR or LF inside a line is a line break to some readers and not to others.
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(HeadError::Malformed);
    auto read = first ? read_request_line(line, parsed) : read_field(line, parsed);
    if (!read) return std::unexpected(read.error());
    first = false;
  }
  if (first) return std::unexpected(HeadError::Malformed);
  if (auto framing = read_framing(parsed); !framing) return std::unexpected(framing.error());
  return parsed;
}

HeadRefusal refusal_for(HeadError error) {
  switch (error) {
    case HeadError::UnsupportedVersion:
      return {505, "http_version", "Only HTTP/1.1 and HTTP/1.0 are spoken here."};
    case HeadError::TooManyFields:
      return {431, "head_too_large", "The request head is too large."};
    case HeadError::BadContentLength:
      return {400, "bad_request", "The Content-Length is not valid."};
    case HeadError::LengthAndEncoding:
      return {400, "bad_request", "A request may not carry both Content-Length and Transfer-Encoding."};
    case HeadError::EncodingWithoutLength:
      return {411, "length_required", "The request needs a Content-Length."};
    case HeadError::UnknownExpectation:
      return {417, "expectation_failed", "Only 100-continue can be expected."};
    case HeadError::Malformed:
    case HeadError::BadTarget:
    case HeadError::MissingHost:
      // These share the general answer below, so the client is not told which of them it was.
      break;
  }
  return {400, "bad_request", "The request could not be read."};
}

}  // namespace zarn::server
