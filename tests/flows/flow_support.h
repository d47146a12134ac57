#pragma once
// In-process pieces for the flow tests: the platform doubles, an App wired to
// them, and a forwarding peer between the program and a real zarn-cloud that
// can make one kind of request misbehave.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/session.h"
#include "core/app.h"
#include "core/view.h"
#include "fake_services.h"
#include "http_get.h"
#include "image/png.h"
#include "platform/screen.h"
#include "scripted_server.h"
#include "service_process.h"
#include "sign_in_helper.h"
#include "temp_folder.h"
#include "zarn/build_config.h"

namespace zarn {
// Readable notices in failure messages.
inline void PrintTo(const Notice& notice, std::ostream* out) {
  *out << (notice.kind == NoticeKind::Info ? "info: " : "problem: ") << notice.text;
}
}  // namespace zarn

namespace zarn::flows_test {

namespace testing = zarn::cloud::testing;

// Window operations recorded in order, e.g. "show main".
struct RecordingWindows : platform::Windows {
  std::expected<void, std::string> create(const platform::WindowOptions& window_options) override {
    note("create " + window_options.label);
    return {};
  }
  bool exists(const std::string& label) override { return label == "main" || (label == "editor" && editor_open); }
  bool visible(const std::string& label) override { return label == "main" && main_shown; }
  // Open behind another program's window, until the program brings it forward.
  bool in_sight(const std::string& label) override { return visible(label) && !main_covered; }
  void show(const std::string& label) override {
    if (label == "main") main_shown = true;
    note("show " + label);
  }
  void hide(const std::string& label) override {
    if (label == "main") main_shown = false;
    note("hide " + label);
  }
  void unminimize(const std::string& label) override { note("unminimize " + label); }
  void focus(const std::string& label) override {
    if (label == "main") main_covered = false;
    note("focus " + label);
  }
  void close(const std::string& label) override { note("close " + label); }
  std::optional<platform::MonitorArea> monitor_at(int, int) override { return std::nullopt; }
  void quit(int) override { note("quit"); }
  void run_on_main(const std::function<void()>& work) override { work(); }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  std::atomic<bool> main_shown = true;
  std::atomic<bool> main_covered = false;
  std::atomic<bool> editor_open = false;  // an editor holds the running capture
};

// Counts pushed views so a test can wait for flows that run on threads of their own.
struct CountingEvents : platform::EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(payload));
    changed.notify_all();
  }
  // The guard only stops a hung flow from hanging the test; nothing is timed.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= count; });
  }
  std::vector<std::string> views() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) {
      if (name == "state-changed") out.push_back(payload);
    }
    return out;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;
};

inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// What the peer does with a request it is given.
// Fail: the service breaks for now (500); Refuse: it turns the request down (413).
enum class Turn { Forward, Fail, Refuse, RevokeThenForward };

// Sits in front of a zarn-cloud: every request is passed on unless the rule
// says otherwise. The service is told to build its links on the peer's address,
// so upload targets and picture links come through here as well.
class Peer {
 public:
  using Rule = std::function<Turn(const testing::ScriptedRequest&)>;

  Peer() : server_([this](const testing::ScriptedRequest& request) { return answer(request); }) {}

  std::string url() const { return server_.url(); }
  void forward_to(std::string base_url, cloud::IdentityConfig identity) {
    std::lock_guard lock(mutex_);
    base_url_ = std::move(base_url);
    identity_ = std::move(identity);
  }
  void set_rule(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }
  // The token a RevokeThenForward turn withdraws at the identity service.
  void set_token_to_revoke(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  std::vector<testing::ScriptedRequest> requests() const { return server_.requests(); }
  // "METHOD /path" of every request, the query left off.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
  }

 private:
  testing::ScriptedReply answer(const testing::ScriptedRequest& request) {
    Rule rule;
    std::string base, token;
    cloud::IdentityConfig identity;
    {
      std::lock_guard lock(mutex_);
      rule = rule_;
      base = base_url_;
      token = token_;
      identity = identity_;
    }
    const Turn turn = rule ? rule(request) : Turn::Forward;
    if (turn == Turn::Fail) return testing::reply(500, R"({"error":"broken"})", {"Content-Type: application/json"});
    if (turn == Turn::Refuse)
      return testing::reply(413, R"({"error":"too_large"})", {"Content-Type: application/json"});
    if (turn == Turn::RevokeThenForward) (void)cloud::revoke_refresh_token(identity, token);

    httplib::Client client(base);
    httplib::Headers headers;
    std::string type;
    for (const auto& [name, value] : request.headers) {
      if (same_name(name, "Content-Type")) {
        type = value;
      } else if (!same_name(name, "Host") && !same_name(name, "Content-Length") && !same_name(name, "Connection")) {
        headers.emplace(name, value);
      }
    }
    auto send = [&]() -> httplib::Result {
      if (request.method == "POST") return client.Post(request.target, headers, request.body, type);
      if (request.method == "PUT") return client.Put(request.target, headers, request.body, type);
      if (request.method == "DELETE") return client.Delete(request.target, headers, request.body, type);
      return client.Get(request.target, headers);
    };
    httplib::Result result = send();
    if (!result) return testing::reply(502, "no answer from the service");
    std::vector<std::string> extra;
    if (result->has_header("Content-Type"))
      extra.push_back("Content-Type: " + result->get_header_value("Content-Type"));
    return testing::reply(result->status, result->body, extra);
  }

  mutable std::mutex mutex_;
  Rule rule_;
  std::string base_url_;
  std::string token_;
  cloud::IdentityConfig identity_;
  testing::ScriptedServer server_;  // last: it stops before the rest goes
};

// An address where nothing listens: a loopback port bound and released again,
// so connecting is refused at once.
inline std::string closed_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

// A picture whose every pixel differs from its neighbours, as the capture makes it.
inline platform::Capture pattern_capture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t h = (x * 0x9e3779b1u) ^ (y * 0x85ebca77u) ^ seed;
      h ^= h >> 15;
      h *= 0x2c1b3c6du;
      h ^= h >> 12;
      std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(h);
      p[1] = static_cast<std::uint8_t>(h >> 8);
      p[2] = static_cast<std::uint8_t>(h >> 16);
      p[3] = 0;
    }
  }
  auto png = image::encode_png_bgrx(bgrx.data(), width * 4, width, height);
  EXPECT_TRUE(png.has_value());
  return platform::Capture{png.value_or(std::vector<std::uint8_t>{}), width, height};
}

inline constexpr const char* test_email = "flows@zarn.test";
inline constexpr const char* test_password = "correct horse battery";

// A zarn-cloud behind a Peer, and an App whose platform services are doubles.
class CloudFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::ServiceProcess>(std::vector<std::string>{"--public-url", peer.url()});
    peer.forward_to(service->base_url(), service->identity_config());
    app = std::make_unique<App>(fresh_store(), Services{&clipboard, &opener, &events, &windows, nullptr, &credentials},
                                Config{peer.url() + "/v1", service->base_url(), build::client_id, ""});
  }

  Store fresh_store() {
    Store store;
    store.path = folder.path() / "state.json";
    return store;
  }

  // A real sign-in at the service; the session and the stored refresh token
  // are put where the account module keeps them.
  cloud::Tokens sign_in() {
    auto tokens = testing::sign_in(service->identity_config(), test_email, test_password);
    EXPECT_TRUE(tokens.has_value()) << (tokens ? "" : tokens.error());
    if (!tokens) return {};
    {
      std::lock_guard lock(app->state.session_mutex);
      app->state.session =
          Session{tokens->access_token, test_email, std::chrono::steady_clock::now() + std::chrono::hours(1)};
    }
    if (tokens->refresh_token) (void)credentials.write("session", *tokens->refresh_token);
    return *tokens;
  }

  // Withdraws the whole grant of a token at the identity service.
  void revoke(const std::string& token) {
    ASSERT_TRUE(cloud::revoke_refresh_token(service->identity_config(), token).has_value());
  }

  std::optional<Notice> notice() {
    std::lock_guard lock(app->state.notice_mutex);
    return app->state.notice;
  }
  std::vector<Entry> history() {
    std::lock_guard lock(app->state.store_mutex);
    return app->state.store.history;
  }
  std::optional<std::string> account_problem() {
    std::lock_guard lock(app->state.account_problem_mutex);
    return app->state.account_problem;
  }
  bool has_session() {
    std::lock_guard lock(app->state.session_mutex);
    return app->state.session.has_value();
  }
  nlohmann::json view() { return nlohmann::json::parse(view_json(app->state)); }

  TempFolder folder;
  RecordingClipboard clipboard;
  RecordingOpener opener;
  CountingEvents events;
  RecordingWindows windows;
  MemoryCredentials credentials;
  Peer peer;
  std::unique_ptr<testing::ServiceProcess> service;
  std::unique_ptr<App> app;
};

}  // namespace zarn::flows_test
