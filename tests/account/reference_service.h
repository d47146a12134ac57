#pragma once
// A zarn-cloud process of the test's own on a free loopback port, and a test
// browser that signs in on its page the way a person would.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace zarn::test {

inline constexpr const char* test_client_id = "zarn0account0tests00000001";

class ReferenceService {
 public:
  explicit ReferenceService(int token_lifetime_seconds) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data = (folder_.path() / "service").string();
    const std::string lifetime = std::to_string(token_lifetime_seconds);
    // The tests make many accounts from one loopback address within moments.
    std::vector<std::string> args = {
        ZARN_CLOUD_BINARY, "--listen",       "127.0.0.1:0",      "--data", data,
        "--client-id",     test_client_id,   "--token-lifetime", lifetime, "--sign-up-rate-per-address",
        "100000/100000",   "--sign-up-rate", "100000/100000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZARN_CLOUD_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line names the address it listens on.
    FILE* stream = ::fdopen(out[0], "r");
    char line[512];
    const std::string prefix = "zarn-cloud listening on ";
    if (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.starts_with(prefix)) url_ = text.substr(prefix.size());
    }
    stream_ = stream;
  }
  ReferenceService(const ReferenceService&) = delete;
  ReferenceService& operator=(const ReferenceService&) = delete;
  ~ReferenceService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stream_ != nullptr) std::fclose(stream_);
  }
  // Empty when the service did not start.
  const std::string& url() const { return url_; }
  Config config() const { return Config{url_ + "/v1", url_, test_client_id, url_ + "/dashboard"}; }

  // The HTTP status of GET /v1/watermark with this access token: 401 once the session is gone.
  int watermark_status(const std::string& access_token) const {
    httplib::Client client(url_);
    auto answer = client.Get("/v1/watermark", {{"Authorization", "Bearer " + access_token}});
    return answer ? answer->status : -1;
  }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  FILE* stream_ = nullptr;
  std::string url_;
};

// What the test browser saw.
struct BrowserVisit {
  int authorize_status = 0;
  int submit_status = 0;
  std::string redirect;                   // the Location of the sign-in form's answer
  std::optional<std::string> final_page;  // what the callback listener answered
};

// Opens the sign-in page, fills in the form and follows the redirect to the callback listener.
inline BrowserVisit sign_in_in_browser(const std::string& url, const std::string& email, const std::string& password,
                                       const std::string& action = "sign-in") {
  BrowserVisit visit;
  const std::size_t path_start = url.find('/', url.find("://") + 3);
  httplib::Client client(url.substr(0, path_start));
  client.set_url_encode(false);  // the address is already encoded, as a browser takes it
  const std::string target = url.substr(path_start);
  auto page = client.Get(target);
  if (!page) return visit;
  visit.authorize_status = page->status;
  // The form's hidden fields (the request's parameters and the form's token)
  // as the page wrote them, and the cookie it set.
  httplib::Params form;
  const std::regex hidden("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), hidden); it != std::sregex_iterator();
       ++it) {
    form.emplace((*it)[1], (*it)[2]);
  }
  httplib::Headers cookie;
  if (const std::string set = page->get_header_value("Set-Cookie"); !set.empty()) {
    cookie.emplace("Cookie", set.substr(0, set.find(';')));
  }
  form.emplace("email", email);
  form.emplace("password", password);
  form.emplace("action", action);
  auto submitted = client.Post("/oauth2/authorize", cookie, form);
  if (!submitted) return visit;
  visit.submit_status = submitted->status;
  visit.redirect = submitted->get_header_value("Location");
  const std::string origin = "http://localhost:47821";
  if (visit.redirect.starts_with(origin)) {
    visit.final_page = raw_exchange("GET " + visit.redirect.substr(origin.size()) +
                                    " HTTP/1.1\r\nHost: localhost:47821\r\nAccept: text/html\r\n\r\n");
  }
  return visit;
}

}  // namespace zarn::test
