/*
 * Loads credentials and turns each operation on a stored object into one signed HTTP request. The
 * client's methods build the object's URL, describe the request and hand it to a common function
 * that sets up libcurl, sends it and collects the status, the length and a bounded part of the
 * body. That function reports only failures to get an answer; the methods decide what each status
 * code means, above all that 404 is a missing object rather than an error. No handle or buffer is
 * shared between calls.
 */
#include "files/s3_objects.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "base/crypto.h"

namespace zarn::server::s3 {
namespace {

// The result is a view into the given text, so it is valid only as long as that text. Text of
// nothing but whitespace gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Reads only the [default] section and skips other sections, comments, lines without "=" and
// unknown names. When a name is repeated, the last value wins.
std::expected<Credentials, std::string> from_file(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::unexpected("cannot read the S3 credentials file " + file.string());
  // Unlike the service's own secrets, this file is the operator's: say so
  // rather than change its permissions.
  if ((info.st_mode & 077) != 0) {
    // The mask 077 picks the permission bits of group and others: mode 0640 leaves 040 and is
    // refused, while 0600 leaves 0 and passes.
    return std::unexpected("the S3 credentials file " + file.string() +
                           " may be opened by group or others; make it owner-only (chmod 600)");
  }
  std::ifstream in(file);
  if (!in) return std::unexpected("cannot read the S3 credentials file " + file.string());

  Credentials credentials;
  bool in_default = false;
  bool seen_default = false;
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // The test for the closing bracket comes first, so a line of a lone "[" never reaches the
      // subtraction, which would wrap around. For "[default]" the nine characters give substr(1,
      // 7), "default".
      in_default = line.back() == ']' && trim(line.substr(1, line.size() - 2)) == "default";
      // Stays true once set, so that a later section does not make the file look as if it had no
      // [default].
      seen_default = seen_default || in_default;
      continue;
    }
    // Splits at the first "=" only, so a value may itself contain the sign, as a token with base64
    // padding does.
    const auto equals = line.find('=');
    if (!in_default || equals == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, equals));
    // Copied out of the view, since the next getline overwrites the text it points into.
    const std::string value(trim(line.substr(equals + 1)));
    if (name == "aws_access_key_id") {
      credentials.access_key_id = value;
    } else if (name == "aws_secret_access_key") {
      credentials.secret_access_key = value;
    } else if (name == "aws_session_token") {
      credentials.session_token = value;
    }
  }
  const std::string where = "the S3 credentials file " + file.string();
  if (!seen_default) return std::unexpected(where + " has no [default] section");
  if (credentials.access_key_id.empty()) return std::unexpected(where + " has no aws_access_key_id in [default]");
  if (credentials.secret_access_key.empty()) {
    return std::unexpected(where + " has no aws_secret_access_key in [default]");
  }
  return credentials;
}

// getenv returns null for an unset variable, so unset and empty look the same to the checks that
// follow.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::expected<Credentials, std::string> from_environment() {
  Credentials credentials{environment("AWS_ACCESS_KEY_ID"), environment("AWS_SECRET_ACCESS_KEY"),
                          environment("AWS_SESSION_TOKEN")};
  // Both keys missing is told apart from one missing: the first means nothing was configured, the
  // other two name the forgotten half. A session token is optional and does not count here.
  if (credentials.access_key_id.empty() && credentials.secret_access_key.empty()) {
    return std::unexpected(
        "no S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give a credentials file");
  }
  if (credentials.access_key_id.empty())
    return std::unexpected("AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not");
  if (credentials.secret_access_key.empty()) {
    return std::unexpected("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
  }
  return credentials;
}

// Error answers are short XML documents; only their start is kept.
constexpr size_t max_kept_body = 4096;
// What one ranged read of an object may ask for (a file sent on in pieces).
constexpr size_t max_range_read = 1u << 20;

// Where an answer's body goes and how much of it is kept.
struct BodySink {
  std::string body;
  std::size_t limit = max_kept_body;
  bool cut = false;  // more came than `limit`
};

// libcurl takes any return value other than the number of bytes offered as a failure and aborts
// the transfer, so the surplus is dropped but reported as taken. With a limit of 4096, 4000 bytes
// held and 200 arriving, 96 are appended, `cut` is set and 200 is returned.
size_t keep_start(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  const size_t room = sink->limit - std::min(sink->limit, sink->body.size());
  if (n > room) sink->cut = true;
  sink->body.append(data, std::min(n, room));
  return n;
}

struct Answer {
  long status = 0;
  // -1 is also what libcurl reports when the answer gave no length.
  curl_off_t content_length = -1;
  std::string content_range;  // of a ranged GET
  std::string body;
  bool cut = false;  // the body was longer than the request kept
};

// Only `text` is folded to lower case; the prefix must already be lower-case. Header names have no
// fixed case, so a plain comparison could miss one.
bool starts_with_any_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower_prefix[i]) return false;
  }
  return true;
}

// libcurl calls this for each header line, so lines of other names must also return their full
// size, or the transfer would be aborted.
size_t keep_content_range(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  constexpr std::string_view name = "content-range:";
  if (starts_with_any_case(line, name)) *static_cast<std::string*>(user) = std::string(trim(line.substr(name.size())));
  return size * count;
}

// The whole size in "bytes FIRST-LAST/SIZE"; none for anything else.
std::optional<std::uint64_t> complete_length(std::string_view content_range) {
  const auto slash = content_range.rfind('/');
  if (!content_range.starts_with("bytes ") || slash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = content_range.substr(slash + 1);
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return size;
}

// The store's error code in an XML error answer (<Code>NoSuchKey</Code>), if any.
std::string error_code(std::string_view body) {
  const auto start = body.find("<Code>");
  if (start == std::string_view::npos) return {};
  const auto end = body.find("</Code>", start);
  if (end == std::string_view::npos) return {};
  // 6 is the length of "<Code>". For a body starting with "<Code>NoSuchKey</Code>", start is 0 and
  // end is 15, so 15 - 0 - 6 = 9 characters are taken.
  return std::string(body.substr(start + 6, end - start - 6));
}

std::string status_error(std::string_view method, const std::string& url, const Answer& answer) {
  std::string text = std::string(method) + " " + url + ": status code " + std::to_string(answer.status);
  // An answer to HEAD has no body, so its error text carries the status code alone.
  if (const std::string code = error_code(answer.body); !code.empty()) text += " (" + code + ")";
  return text;
}

// A request: its method, the object's address, for a GET the number of
// first bytes wanted (zero: all) and how much of the answer to keep, for a
// PUT the body and its type.
struct Request {
  std::string_view method;
  std::string url;
  std::size_t first_bytes = 0;  // the bytes of a ranged GET, from range_from
  // Independent of first_bytes: a store may ignore the range and send everything, and this still
  // bounds what is held in memory.
  std::size_t kept_bytes = max_kept_body;
  std::string_view body = {};
  std::string_view content_type = {};
  std::uint64_t range_from = 0;
};

// Gives an Answer for whatever HTTP status arrives, including 4xx and 5xx; an error means that no
// complete answer was had. Callers must therefore check the status before using the body.
std::expected<Answer, std::string> perform(const Request& request, const Credentials& credentials,
                                           const Location& location, const Timeouts& timeouts) {
  const std::string_view method = request.method;
  const std::string& url = request.url;
  // Thread-safe once, before the first handle.
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(std::string(method) + " " + url + ": could not create an HTTP client");
  CURL* h = handle.get();

  // S3 wants the body's hash named and signed.
  std::vector<std::string> lines = {"x-amz-content-sha256: " + sha256_hex(request.body)};
  if (!request.content_type.empty()) lines.push_back("content-type: " + std::string(request.content_type));
  if (!credentials.session_token.empty()) lines.push_back("x-amz-security-token: " + credentials.session_token);
  // Among the headers given here, so that the signature covers it.
  if (request.first_bytes > 0) {
    // Both ends of an HTTP range are inclusive, hence the - 1: 50 bytes from offset 100 become
    // "bytes=100-149".
    lines.push_back("range: bytes=" + std::to_string(request.range_from) + "-" +
                    std::to_string(request.range_from + request.first_bytes - 1));
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const std::string& line : lines) {
    // On failure the append returns null and leaves the old list alone, which `headers` still owns
    // and frees. On success the returned list contains the old one, so ownership is released
    // before the reset; otherwise the reset would free the nodes just extended.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected(std::string(method) + " " + url + ": out of memory");
    (void)headers.release();
    headers.reset(grown);
  }

  // Naming the region and the service spares libcurl from deriving them from the host name, which
  // would not work for a custom endpoint.
  const std::string sigv4 = "aws:amz:" + location.region + ":s3";
  Answer answer;
  // libcurl keeps plain pointers to the sink, the error buffer and the answer's range string, so
  // all three must stay in place until the transfer is over.
  BodySink sink{{}, request.kept_bytes};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which is unsuited to a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  // An empty proxy also overrides the proxy variables of the environment, so requests go straight
  // to the endpoint.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // A redirect comes back as its 3xx status, which the callers turn into an error. The signature
  // covers the host and path, so it would not fit another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // Separate fields rather than CURLOPT_USERPWD: a secret may contain ":".
  curl_easy_setopt(h, CURLOPT_USERNAME, credentials.access_key_id.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, credentials.secret_access_key.c_str());
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_start);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keep_content_range);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.content_range);
  if (method == "HEAD") {
    // Besides choosing HEAD, this tells libcurl not to wait for a body, although the answer may
    // announce the length of one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    // The bytes are not copied, so the caller's buffer must outlive the transfer. The explicit
    // size lets them contain zero bytes, and the custom method below replaces the POST that these
    // options imply.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // libcurl does not fill the error buffer for every failure; the general text of the code
    // stands in when it is empty.
    return std::unexpected(std::string(method) + " " + url + ": " +
                           (error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code))));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer.content_length);
  answer.body = std::move(sink.body);
  answer.cut = sink.cut;
  return answer;
}

}  // namespace

std::expected<Credentials, std::string> load_s3_credentials(const std::filesystem::path& file) {
  // The two sources are never mixed: a file that was named but cannot be used is an error, not a
  // reason to try the environment.
  return file.empty() ? from_environment() : from_file(file);
}

ObjectClient::ObjectClient(Credentials credentials, Location location, Timeouts timeouts)
    : credentials_(std::move(credentials)), location_(std::move(location)), timeouts_(timeouts) {}

std::expected<std::optional<std::uint64_t>, std::string> ObjectClient::object_size(std::string_view key) const {
  const std::string url = object_url(location_, key);
  auto answer = perform(Request{"HEAD", url}, credentials_, location_, timeouts_);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 404) return std::nullopt;
  if (answer->status != 200) return std::unexpected(status_error("HEAD", url, *answer));
  // A negative length means unknown; converted to unsigned it would look like an enormous object.
  if (answer->content_length < 0) return std::unexpected("HEAD " + url + ": the answer has no Content-Length");
  return static_cast<std::uint64_t>(answer->content_length);
}

std::expected<std::optional<ObjectStart>, std::string> ObjectClient::object_start(std::string_view key,
                                                                                  std::size_t count) const {
  const std::string url = object_url(location_, key);
  // Zero would mean "no range" to perform() and fetch the whole object, so at least one byte is
  // asked for. The upper bound equals the default kept_bytes, so the whole range fits.
  count = std::clamp<std::size_t>(count, 1, max_kept_body);
  auto answer = perform(Request{"GET", url, count}, credentials_, location_, timeouts_);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 404) return std::nullopt;
  // No range of an empty object can be satisfied.
  if (answer->status == 416) return ObjectStart{};
  if (answer->status == 206) {
    const auto size = complete_length(answer->content_range);
    if (!size) return std::unexpected("GET " + url + ": the answer has no whole length in its Content-Range");
    return ObjectStart{*size, answer->body.substr(0, count)};
  }
  // A store that ignores ranges sends all of the object.
  if (answer->status == 200 && answer->content_length >= 0) {
    // Here Content-Length is the size of the whole object. With count 8 and an object of 5000
    // bytes, 4096 bytes are kept, 8 are returned and the size is 5000.
    return ObjectStart{static_cast<std::uint64_t>(answer->content_length), answer->body.substr(0, count)};
  }
  return std::unexpected(status_error("GET", url, *answer));
}

std::expected<std::optional<std::string>, std::string> ObjectClient::get(std::string_view key,
                                                                         std::size_t max_bytes) const {
  const std::string url = object_url(location_, key);
  // Zero first bytes sends no Range header, and max_bytes becomes the sink's limit.
  auto answer = perform(Request{"GET", url, 0, max_bytes}, credentials_, location_, timeouts_);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 404) return std::nullopt;
  if (answer->status != 200) return std::unexpected(status_error("GET", url, *answer));
  // An object of exactly max_bytes fits; one byte more sets `cut`. The check needs no
  // Content-Length, and it keeps a shortened object from passing for a whole one.
  if (answer->cut) return std::unexpected("GET " + url + ": the object is larger than " + std::to_string(max_bytes));
  return std::move(answer->body);
}

std::expected<std::optional<std::string>, std::string> ObjectClient::get_range(std::string_view key,
                                                                               std::uint64_t offset,
                                                                               std::size_t length) const {
  const std::string url = object_url(location_, key);
  // As in object_start(), zero must not reach perform(), so a length of 0 asks for one byte.
  // Longer requests are lowered to 1048576 bytes, so a caller must go by the size of what it gets.
  length = std::clamp<std::size_t>(length, 1, max_range_read);
  auto answer =
      perform(Request{"GET", url, length, max_range_read, {}, {}, offset}, credentials_, location_, timeouts_);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 404) return std::nullopt;
  if (answer->status == 206) return std::move(answer->body);
  // A store that ignores ranges sends all of the object, which is kept only up to the length.
  if (answer->status == 200 && offset == 0) return answer->body.substr(0, length);
  return std::unexpected(status_error("GET", url, *answer));
}

std::expected<void, std::string> ObjectClient::put(std::string_view key, std::string_view bytes,
                                                   std::string_view type) const {
  const std::string url = object_url(location_, key);
  auto answer = perform(Request{"PUT", url, 0, max_kept_body, bytes, type}, credentials_, location_, timeouts_);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status >= 200 && answer->status < 300) return {};
  return std::unexpected(status_error("PUT", url, *answer));
}

std::expected<void, std::string> ObjectClient::remove(std::string_view key) const {
  const std::string url = object_url(location_, key);
  auto answer = perform(Request{"DELETE", url}, credentials_, location_, timeouts_);
  if (!answer) return std::unexpected(answer.error());
  // Counting 404 as success makes deletion repeatable, so a caller can try again after an unclear
  // failure.
  if (answer->status == 404 || (answer->status >= 200 && answer->status < 300)) return {};
  return std::unexpected(status_error("DELETE", url, *answer));
}

}  // namespace zarn::server::s3
