/*
 * Runs one blocking HTTP request on a fresh libcurl handle and returns either the answer or a
 * failure sorted by whether a retry may help. perform translates the request into libcurl options,
 * and write_body collects the answer through a Sink that points into the response. An HTTP error
 * status is still an answer here: callers check the status themselves and can describe it with
 * status_text.
 */
#include "cloud/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zarn::cloud::detail {
namespace {

void global_init() {
  // libcurl's global setup has to be done before handles are used; call_once makes concurrent
  // first requests wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Borrows the body string of perform's response, so it is valid only while that call runs.
struct Sink {
  std::string* body;
  bool keep;
  bool too_long = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (!sink->keep) return n;
  // The limit is 67,108,864 bytes: a body of exactly that size is kept, one byte more stops the
  // transfer. A discarded body returns above and is not limited.
  if (sink->body->size() + n > max_response_body) {
    sink->too_long = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

bool starts_secure(std::string_view url) {
  constexpr std::string_view scheme = "https:";
  // The comparison ignores case, so "HTTPS:" counts too. The size is checked first because a
  // string_view need not end in a null byte.
  return url.size() >= scheme.size() && curl_strnequal(url.data(), scheme.data(), scheme.size());
}

}  // namespace

namespace {

// Failures of the way to the service, which may pass on their own.
bool transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    // Everything else, such as a certificate that fails verification, is reported as Refused.
    default:
      return false;
  }
}

}  // namespace

std::expected<HttpResponse, HttpFailure> perform(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle)
    return std::unexpected(HttpFailure{HttpFailure::Kind::Refused, request.url + ": could not create an HTTP client"});
  CURL* h = handle.get();

  HttpResponse response;
  Sink sink{&response.body, request.read_body};
  char error[CURL_ERROR_SIZE] = {};

  // libcurl keeps a pointer to this list rather than a copy, so it has to live until the transfer
  // is over.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    // Append returns the head of the same list, or null on failure with the old list intact.
    // Ownership is released before the reset, which would otherwise free the list it has just been
    // given.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  bool has_content_type = false;
  for (const auto& line : request.headers) {
    add_header(line);
    if (line.size() >= 13 && curl_strnequal(line.c_str(), "Content-Type:", 13)) has_content_type = true;
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for time-outs, which is needed when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // No proxy, whatever the environment says.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.redirects == Redirects::Follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // What went out encrypted never continues in the clear.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, starts_secure(request.url) ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.trusted_roots_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.trusted_roots_file.c_str());
  // Each request gets its own connection; nothing outlives the handle.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  // A GET goes out without a body even if the request has one set.
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.body) {
    // A body goes out from memory with its length. libcurl would otherwise add
    // a form content type of its own and ask for "100 Continue" on large bodies.
    const std::string_view body = request.body.value_or(std::string_view{});
    // The bytes are not copied, so the caller's body must stay valid until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // A name with nothing after its colon tells libcurl to leave that header out, not to send it
    // empty.
    if (!has_content_type) add_header("Content-Type:");
    add_header("Expect:");
    // POSTFIELDS alone would make this a POST, so the verb is replaced, for example by PUT.
    // POSTREDIR keeps the body across 301, 302 and 303 redirects, where libcurl would otherwise
    // drop it.
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
    // Bodies above 1 MiB get a 2 MiB buffer, so that they go out in fewer, larger pieces.
    if (body.size() > (1u << 20)) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Set only now, because the body branch above may still have added headers.
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string text = request.url + ": ";
    // Checked first, as libcurl itself would report only a write error. The same flag makes the
    // failure Refused, since asking again would not shorten the answer.
    if (sink.too_long) {
      text += "the answer is too long";
    } else if (error[0] != '\0') {
      text += error;
    } else {
      text += curl_easy_strerror(code);
    }
    const auto kind = !sink.too_long && transient(code) ? HttpFailure::Kind::Unreachable : HttpFailure::Kind::Refused;
    return std::unexpected(HttpFailure{kind, std::move(text)});
  }

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &response.redirects);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // The address belongs to the handle, so it is copied into the response before the handle is
  // freed.
  response.effective_url = effective ? effective : request.url;
  return response;
}

std::string status_text(const HttpRequest& request, const HttpResponse& response) {
  std::string text = response.effective_url + ": status code " + std::to_string(response.status);
  if (response.redirects > 0) text += " (redirected from " + request.url + ")";
  return text;
}

}  // namespace zarn::cloud::detail
