// The callback listener of the browser sign-in, driven with raw requests over
// loopback. The token endpoint is a closed port here, so a received code ends
// in the exchange failure; the full sign-in with a real service is elsewhere.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "account/account_commands.h"
#include "account/session.h"
#include "account/session_store.h"
#include "account/sign_in.h"
#include "cloud/identity_client.h"
#include "core/command_table.h"
#include "scripted_server.h"
#include "support.h"

namespace zarn {
namespace {

// The tests compare answers byte for byte with this text, so a change in one header of the
// listener's 404 answer, or in their order, fails each case that expects it.
constexpr std::string_view not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Builds the whole expected HTTP answer, head and body, around a heading and a text. Both go in
// unescaped, so a caller has to pass text that is already valid HTML.
std::string page(const std::string& heading, const std::string& text) {
  const std::string body =
      "<!doctype html><meta charset=utf-8><title>Screen ZARN</title><body "
      "style=\"font-family:system-ui;text-align:center;padding:4rem 1rem\"><h1>" +
      heading + "</h1><p>" + text + "</p>";
  // Content-Length counts the bytes of the body and not its characters, so the body is put
  // together first and measured here.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}
const std::string success_page = page("You're signed in", "You can close this tab and go back to Screen ZARN.");
const std::string failure_page = page("Sign-in did not finish", "Go back to Screen ZARN and try again.");

// Puts the attempt's state in place of each "{state}" mark, 7 characters long. Each search starts
// again from the front, so the loop ends only because a state, made of hex digits, never contains
// the mark itself. A pattern without the mark comes back unchanged.
std::string fill(std::string pattern, const std::string& state) {
  for (std::size_t at = pattern.find("{state}"); at != std::string::npos; at = pattern.find("{state}")) {
    pattern.replace(at, 7, state);
  }
  return pattern;
}

// A listening socket on the sign-in port, or -1 with errno set.
int hold_port(test::Loopback loopback) {
  // Binds to the one loopback address asked for and not to the wildcard address, so that a test
  // can occupy or probe IPv4 and IPv6 separately.
  const bool v4 = loopback == test::Loopback::Ipv4;
  const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connections of earlier tests may still linger on the port; a listener is what must block it.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (v4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47821);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(47821);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // Binding alone does not hold the port: Linux lets two sockets with SO_REUSEADDR bind the same
  // address as long as neither listens. Once one of them listens, the other's bind fails, so both
  // steps have to succeed here.
  if (bound != 0 || ::listen(fd, 1) != 0) {
    // close may change errno, and callers read it after a -1, so the reason for the failure is
    // kept across the call.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool machine_has_ipv6() {
  const int fd = hold_port(test::Loopback::Ipv6);
  if (fd >= 0) ::close(fd);
  // Failing to get the port is not the same as having no IPv6. If another listener holds
  // [::1]:47821, bind fails with EADDRINUSE and the answer is still true, so port_is_free goes on
  // to report the port as taken instead of skipping the address.
  return fd >= 0 || (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT);
}

// Takes the port on each loopback address in turn and lets it go at once, so the check itself
// leaves nothing listening. The first address that cannot be taken makes the answer false,
// whatever the reason.
bool port_is_free() {
  for (const auto loopback : {test::Loopback::Ipv4, test::Loopback::Ipv6}) {
    if (loopback == test::Loopback::Ipv6 && !machine_has_ipv6()) continue;
    const int fd = hold_port(loopback);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

// Waits until the listener has taken in everything this client sent: the
// kernel's receive queue of the listener's side of the connection is empty.
bool wait_until_read(int client) {
  sockaddr_in self{};
  socklen_t length = sizeof self;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&self), &length);
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", ntohs(self.sin_port));
  // Up to 10,000 looks with a pause of 1 ms between them, so a listener that never reads gives
  // false after ten seconds or a little more instead of hanging the test.
  for (int tries = 0; tries < 10'000; ++tries) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column titles and is dropped.
    std::getline(table, line);
    bool waiting = false;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, status, queues;
      fields >> slot >> local >> peer >> status >> queues;
      // BACD is 47821 in hex, so this picks the listener's side of the connection and not the
      // client's own row. The queues field reads "sent:received" in hex; "00000000:0000003E" means
      // 62 bytes are still unread. If no row matches, waiting stays false and the function returns
      // true.
      if (local == "0100007F:BACD" && peer == remote) waiting = queues.substr(queues.find(':') + 1) != "00000000";
    }
    if (!waiting) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class Listener : public ::testing::Test {
 protected:
  // The keyring outlives the fixture, and each test uses the same "session" entry. Clearing it
  // before the test as well as after it keeps a token left by an interrupted run from counting as
  // a result of this one.
  void SetUp() override { test::clear_keyring(*credentials); }
  void TearDown() override { test::clear_keyring(*credentials); }

  // The second Config value is the address of the sign-in service, from which the authorize
  // address is built. Nothing listens on that port, so an exchange fails at once without leaving
  // the machine.
  std::unique_ptr<App> make() {
    return test::make_app(
        folder.path(), Services{.opener = &browser, .events = &views, .credentials = credentials.get()},
        Config{"", "http://127.0.0.1:" + std::to_string(test::closed_port()), "zarn0desktop0client0000001", ""});
  }
  // One attempt on this thread, as the sign-in thread runs it.
  void run(App& app) {
    // Set here because run_sign_in is entered with the flag already up. It also gives
    // expect_nothing_left something to check: without this line the flag would be false even if
    // run_sign_in never cleared it.
    app.state.signing_in.store(true);
    run_sign_in(app);
    // The scripts store their findings in locals of the test. Waiting for the script to finish
    // makes them ready to read, and keeps the script from using them after the test has returned.
    browser.join();
  }
  // Nothing of a failed attempt stays: no session, nothing in the keyring, the port free.
  void expect_nothing_left(App& app) {
    EXPECT_FALSE(app.state.signing_in.load());
    EXPECT_FALSE(app.state.session.has_value());
    EXPECT_FALSE(credentials->read("session").has_value());
    EXPECT_TRUE(port_is_free());
    // An ASSERT in a helper leaves only the helper and not the test, so the check below it is
    // skipped when no view was sent while the calling test carries on.
    const auto view = views.last();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ((*view)["account"]["state"], "signedOut");
  }

  // make() gives the App plain pointers to the members below. An App held in a local of a test
  // body is destroyed before the fixture, so those pointers stay valid for its whole life.
  test::TempFolder folder;
  test::ViewRecorder views;
  test::ScriptedOpener browser;
  std::unique_ptr<platform::CredentialStore> credentials = platform::make_secret_credential_store();
};

TEST_F(Listener, AuthorizeAddressCarriesTheAttempt) {
  std::string state, challenge;
  browser.script = [&](const std::string& url) {
    state = test::query_param(url, "state");
    challenge = test::query_param(url, "code_challenge");
    // The script has to send a callback that ends the wait, or run() would sit until the time
    // limit. An error does so without starting a token exchange.
    test::raw_exchange("GET /callback?state=" + state + "&error=stop HTTP/1.1\r\n\r\n");
  };
  auto app = make();
  run(*app);
  const std::vector<std::string> opened = browser.opened_urls();
  ASSERT_EQ(opened.size(), 1u);
  // The pattern fixes the order of the parameters as well as their form. The state is 64 hex
  // digits, and the challenge is 43 characters because a 32-byte SHA-256 digest takes that many in
  // base64url without padding.
  const std::regex shape(
      "http://127\\.0\\.0\\.1:[0-9]+/oauth2/authorize\\?response_type=code&client_id=zarn0desktop0client0000001"
      "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&scope=openid\\+email&state=[0-9a-f]{64}"
      "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256");
  EXPECT_TRUE(std::regex_match(opened[0], shape)) << opened[0];
  EXPECT_NE(state, challenge);
}

struct RequestCase {
  // Becomes part of the test's name, so it has to be unique in the list and made of letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::string request;  // "{state}" stands for the attempt's state
  bool ends_wait;       // false: answered 404 and the wait goes on
  std::string answer;   // for ending requests: the page
  // The account problem expected after a request that ends the wait. It and the answer are ignored
  // when ends_wait is false, since the test then expects the 404 text and the problem "later".
  std::optional<std::string> problem;
};
// GoogleTest finds this function by its name and signature. Without it, a failure message would
// show the bytes of the struct instead of the case's name.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class CallbackRequests : public Listener, public ::testing::WithParamInterface<RequestCase> {};

// Every request gets its answer; a request that does not end the wait is
// followed by a good callback with an error, which must still be heard.
TEST_P(CallbackRequests, AnswerAndOutcome) {
  const RequestCase& c = GetParam();
  std::optional<std::string> first_answer, second_answer;
  browser.script = [&](const std::string& url) {
    const std::string state = test::query_param(url, "state");
    first_answer = test::raw_exchange(fill(c.request, state));
    // Sent only when the first request should have left the listener waiting. If that request
    // ended the wait after all, the problem would not be "later" and the test would fail.
    if (!c.ends_wait) {
      second_answer = test::raw_exchange("GET /callback?state=" + state + "&error=later HTTP/1.1\r\n\r\n");
    }
  };
  auto app = make();
  run(*app);

  ASSERT_TRUE(first_answer.has_value());
  if (c.ends_wait) {
    EXPECT_EQ(*first_answer, c.answer);
    EXPECT_EQ(app->state.account_problem, c.problem);
  } else {
    EXPECT_EQ(*first_answer, not_found);
    ASSERT_TRUE(second_answer.has_value());
    EXPECT_EQ(*second_answer, failure_page);
    EXPECT_EQ(app->state.account_problem, "later");
  }
  expect_nothing_left(*app);
}

const std::string http = " HTTP/1.1\r\nHost: localhost:47821\r\nUser-Agent: test\r\n\r\n";

// Most refused cases carry code=abc, so taking one by mistake would show as a started exchange. Of
// a repeated parameter the first counts, even when it is wrong or empty. A description beats an
// error and an error beats a code; an empty description still ends the attempt, with an empty
// problem text. The length in garbage_bytes is needed because a zero byte comes third: 12 written
// bytes and the literal's closing zero make 13.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallbackRequests,
    ::testing::Values(
        RequestCase{"favicon", "GET /favicon.ico" + http, false, {}, {}},
        RequestCase{"root", "GET /?state={state}&code=abc" + http, false, {}, {}},
        RequestCase{"callback_subpath", "GET /callback/x?state={state}&code=abc" + http, false, {}, {}},
        RequestCase{"wrong_state", "GET /callback?state=0123abcd&code=abc" + http, false, {}, {}},
        RequestCase{
            "older_attempt_state", "GET /callback?state=" + std::string(64, 'a') + "&code=abc" + http, false, {}, {}},
        RequestCase{"state_with_extra", "GET /callback?state={state}0&code=abc" + http, false, {}, {}},
        RequestCase{"missing_state", "GET /callback?code=abc" + http, false, {}, {}},
        RequestCase{"first_state_counts", "GET /callback?state=bad&state={state}&code=abc" + http, false, {}, {}},
        RequestCase{
            "post", "POST /callback?state={state}&code=abc HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, {}, {}},
        RequestCase{"lower_case_get", "get /callback?state={state}&code=abc" + http, false, {}, {}},
        RequestCase{"no_target", "GET\r\n\r\n", false, {}, {}},
        RequestCase{"no_request_line", "\r\n\r\n", false, {}, {}}, RequestCase{"nothing_sent", "", false, {}, {}},
        RequestCase{"garbage_bytes", std::string("\xff\xfe\x00\x01garbage\x80", 13), false, {}, {}},
        RequestCase{
            "absolute_form_target", "GET http://evil.example/callback?state={state}&code=abc" + http, false, {}, {}},
        RequestCase{"access_denied", "GET /callback?state={state}&error=access_denied" + http, true, failure_page,
                    "access_denied"},
        RequestCase{"error_description_wins",
                    "GET /callback?error=access_denied&state={state}&error_description=The+user+said+no%21" + http,
                    true, failure_page, "The user said no!"},
        RequestCase{"empty_error_description", "GET /callback?state={state}&error_description=&code=abc" + http, true,
                    failure_page, ""},
        RequestCase{"error_beats_code", "GET /callback?state={state}&code=abc&error=server_error" + http, true,
                    failure_page, "server_error"},
        RequestCase{"empty_code", "GET /callback?state={state}&code=" + http, true, failure_page,
                    "The sign-in page did not send a code. Please try again."},
        RequestCase{"no_code", "GET /callback?state={state}" + http, true, failure_page,
                    "The sign-in page did not send a code. Please try again."},
        RequestCase{"first_code_counts", "GET /callback?code=&state={state}&code=abc" + http, true, failure_page,
                    "The sign-in page did not send a code. Please try again."},
        // The browser hears of success before the exchange, which then cannot reach the service.
        RequestCase{"code_then_exchange_fails", "GET /callback?state={state}&code=abc#frag" + http, true, success_page,
                    "Could not reach ZARN to finish signing in."},
        RequestCase{"bare_line_feeds", "GET /callback?code=abc&state={state}\n\n", true, success_page,
                    "Could not reach ZARN to finish signing in."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Listener, CancelWhileWaitingLeavesNoProblem) {
  auto app = make();
  // The script holds a reference to app, so app is declared first and lives until run() has joined
  // the script.
  browser.script = [&](const std::string&) { cancel_sign_in(*app); };
  {
    // The lock has a scope of its own because run_sign_in deals with the same text on this very
    // thread. If it takes the mutex while this scope still holds it, the test would block itself.
    std::lock_guard lock(app->state.account_problem_mutex);
    app->state.account_problem = "an older problem";
  }
  run(*app);
  EXPECT_FALSE(app->state.account_problem.has_value());
  expect_nothing_left(*app);
  // The browser's later redirect finds nobody listening.
  EXPECT_FALSE(test::raw_exchange("GET /callback?code=x HTTP/1.1\r\n\r\n").has_value());
}

TEST_F(Listener, NoCallbackWithinTheLimitTakesTooLong) {
  // Pins the default of five minutes, since the test then cuts the limit to 300 ms to stay quick
  // and would not notice a changed default.
  EXPECT_EQ(Config{}.sign_in_time_limit, std::chrono::seconds(300));
  auto app = make();
  app->config.sign_in_time_limit = std::chrono::milliseconds(300);
  // A request that is not the callback does not end the wait or stop the clock.
  browser.script = [](const std::string&) { test::raw_exchange("GET /favicon.ico HTTP/1.1\r\n\r\n"); };
  run(*app);
  EXPECT_EQ(app->state.account_problem, "Sign-in took too long. Please try again.");
  expect_nothing_left(*app);
}

// The browser hands over a code at once; the token endpoint is scripted.
class TokenExchange : public Listener {
 protected:
  std::unique_ptr<App> make_with(const cloud::testing::ScriptedServer& identity) {
    // Replaces whatever script was set before, so a test that needs its own has to set it after
    // calling make_with.
    browser.script = [](const std::string& url) {
      test::raw_exchange("GET /callback?state=" + test::query_param(url, "state") + "&code=abc HTTP/1.1\r\n\r\n");
    };
    // The scripted server stands where make() has the closed port, so the authorize address and
    // the token exchange both point to it. The script never fetches the authorize address and goes
    // straight to the callback, which is why a sign-in shows up at the server as exactly one
    // request.
    return test::make_app(folder.path(),
                          Services{.opener = &browser, .events = &views, .credentials = credentials.get()},
                          Config{"", identity.url(), "zarn0desktop0client0000001", ""});
  }
  // An ID token whose payload is {"email":"ann@example.com"}.
  static constexpr const char* id_token = "h.eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSJ9.s";
};

TEST_F(TokenExchange, AnswerWithoutRefreshTokenIsNoSession) {
  cloud::testing::ScriptedServer identity([](const cloud::testing::ScriptedRequest&) {
    return cloud::testing::reply(
        200, R"({"access_token":"a","id_token":")" + std::string(id_token) + R"(","expires_in":3600})",
        {"Content-Type: application/json"});
  });
  auto app = make_with(identity);
  run(*app);
  ASSERT_EQ(identity.requests().size(), 1u);
  // The reply has status 200 and an access token, yet it counts as a failure: without a refresh
  // token there is nothing to keep for the next start.
  EXPECT_EQ(app->state.account_problem, "Sign-in did not return a session.");
  expect_nothing_left(*app);
}

// The access token of a sign-in lives as long as the answer says (in
// seconds): asking for it again within that time asks the service nothing.
TEST_F(TokenExchange, TheSignedInTokenIsUsedForItsLifetime) {
  cloud::testing::ScriptedServer identity([](const cloud::testing::ScriptedRequest&) {
    return cloud::testing::reply(
        200,
        R"({"access_token":"a","refresh_token":"r1","id_token":")" + std::string(id_token) + R"(","expires_in":3600})",
        {"Content-Type: application/json"});
  });
  auto app = make_with(identity);
  run(*app);
  ASSERT_EQ(identity.requests().size(), 1u);
  // Both calls have to be served from the session. With expires_in at 3600 the token has about an
  // hour left, so the request count stays at the one exchange made by the sign-in.
  for (int time = 0; time < 2; ++time) {
    const TokenAnswer answer = get_access_token(*app);
    EXPECT_EQ(answer.kind, TokenAnswer::Kind::Token) << answer.text;
    EXPECT_EQ(answer.text, "a");
  }
  EXPECT_EQ(identity.requests().size(), 1u) << "a token that lives an hour was refreshed";
  EXPECT_EQ(load_refresh_token(credentials.get()), std::optional<std::string>("r1"));
}

// A cancel that comes while the code is being exchanged does not stop the
// exchange: success signs the user in, a failure leaves no problem text.
TEST_F(TokenExchange, CancelDuringTheExchange) {
  struct Case {
    int status;
    std::string body;
    bool signed_in;
  };
  const std::vector<Case> cases{
      {200,
       R"({"access_token":"a","refresh_token":"r1","id_token":")" + std::string(id_token) + R"(","expires_in":3600})",
       true},
      {400, R"({"error":"invalid_grant"})", false},
  };
  for (const Case& c : cases) {
    // The first case leaves "r1" in the keyring, which the second would otherwise find although
    // its own exchange failed.
    test::clear_keyring(*credentials);
    // The server is needed to make the app, while its handler needs the app, so the handler gets a
    // pointer that is filled in later. It is set before run(), and no request comes earlier.
    App* running = nullptr;
    cloud::testing::ScriptedServer identity([&](const cloud::testing::ScriptedRequest&) {
      // Runs while run_sign_in is waiting for this very reply, so the cancel falls in the middle
      // of the exchange each time and not by luck of timing.
      cancel_sign_in(*running);
      return cloud::testing::reply(c.status, c.body, {"Content-Type: application/json"});
    });
    auto app = make_with(identity);
    running = app.get();
    run(*app);
    ASSERT_EQ(identity.requests().size(), 1u) << c.status;
    EXPECT_TRUE(app->state.sign_in_cancel_requested.load());
    EXPECT_FALSE(app->state.signing_in.load());
    // The text after << is evaluated only when the check fails, which is when the optional holds a
    // value, so reading it there is valid.
    EXPECT_FALSE(app->state.account_problem.has_value()) << c.status << ": " << *app->state.account_problem;
    EXPECT_EQ(app->state.session.has_value(), c.signed_in) << c.status;
    EXPECT_EQ(load_refresh_token(credentials.get()), c.signed_in ? std::optional<std::string>("r1") : std::nullopt);
    EXPECT_EQ((*views.last())["account"]["state"], c.signed_in ? "signedIn" : "signedOut") << c.status;
  }
}

class PortTaken : public Listener, public ::testing::WithParamInterface<test::Loopback> {};

// The browser may try either loopback address for "localhost"; whoever holds
// the port on one of them would be handed the code.
TEST_P(PortTaken, OpensNoBrowser) {
  if (GetParam() == test::Loopback::Ipv6 && !machine_has_ipv6()) GTEST_SKIP() << "no IPv6 loopback here";
  const int holder = hold_port(GetParam());
  ASSERT_GE(holder, 0) << std::strerror(errno);
  // Should the attempt start anyway, this ends it.
  browser.script = [](const std::string& url) {
    test::raw_exchange("GET /callback?state=" + test::query_param(url, "state") + "&error=started HTTP/1.1\r\n\r\n");
  };
  auto app = make();
  run(*app);
  ::close(holder);
  EXPECT_TRUE(browser.opened_urls().empty());
  EXPECT_EQ(app->state.account_problem,
            "Could not start sign-in: another program is using the port Screen ZARN needs.");
  // The holder had to be closed before this point, because the helper takes the port itself and
  // would report it as occupied.
  expect_nothing_left(*app);
}

INSTANTIATE_TEST_SUITE_P(Loopbacks, PortTaken, ::testing::Values(test::Loopback::Ipv4, test::Loopback::Ipv6),
                         [](const auto& p) { return p.param == test::Loopback::Ipv4 ? "ipv4" : "ipv6"; });

TEST_F(Listener, CallbackOverIpv6IsHeard) {
  if (!machine_has_ipv6()) GTEST_SKIP() << "no IPv6 loopback here";
  std::optional<std::string> answer;
  browser.script = [&](const std::string& url) {
    const std::string state = test::query_param(url, "state");
    answer =
        test::raw_exchange("GET /callback?state=" + state + "&error=six HTTP/1.1\r\n\r\n", 47821, test::Loopback::Ipv6);
    // Nobody on [::1]: end the attempt over IPv4 instead.
    if (!answer) test::raw_exchange("GET /callback?state=" + state + "&error=four HTTP/1.1\r\n\r\n");
  };
  auto app = make();
  run(*app);
  EXPECT_EQ(answer, failure_page);
  // The two callbacks carry different errors, so "six" proves that the one sent to [::1] ended the
  // attempt, while "four" would mean that only IPv4 was served.
  EXPECT_EQ(app->state.account_problem, "six");
  expect_nothing_left(*app);
}

// Connections that send nothing are read side by side with the browser's, so
// its redirect is answered while they still wait; none of them is answered first.
TEST_F(Listener, SilentConnectionsDoNotHoldUpTheRedirect) {
  std::vector<int> silent;
  std::optional<std::string> answer;
  browser.script = [&](const std::string& url) {
    // These connect before the redirect and so come first in the queue. A listener that handled
    // one connection at a time would be stuck on the first of them.
    for (int i = 0; i < 13; ++i) silent.push_back(test::connect_loopback(test::Loopback::Ipv4));
    answer =
        test::raw_exchange("GET /callback?state=" + test::query_param(url, "state") + "&error=stop HTTP/1.1\r\n\r\n");
  };
  auto app = make();
  run(*app);
  EXPECT_EQ(answer, failure_page);
  EXPECT_EQ(app->state.account_problem, "stop");
  ASSERT_EQ(silent.size(), 13u);
  for (const int fd : silent) {
    // A connection that could not be opened is stored as a negative number. It would make recv
    // fail and so pass the next check without proving anything.
    ASSERT_GE(fd, 0);
    char byte = 0;
    // Closed unanswered when the attempt ended, or still open: either way no 404 came before the redirect's page.
    EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
  expect_nothing_left(*app);
}

// A request line that arrives in two pieces is read until it ends.
TEST_F(Listener, RequestLineSplitAcrossPacketsIsReadToItsEnd) {
  std::optional<std::string> answer;
  bool first_piece_read = false;
  browser.script = [&](const std::string& url) {
    const std::string state = test::query_param(url, "state");
    const std::string request = "GET /callback?state=" + state + "&error=split HTTP/1.1\r\n\r\n";
    const int fd = test::connect_loopback(test::Loopback::Ipv4);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // "state=" starts at position 14, so the first piece is 24 bytes: "GET /callback?state=" and
    // four digits of the state. A listener that judged it as it stands would see a wrong state and
    // answer 404.
    const std::size_t half = request.find("state=") + 10;
    ::send(fd, request.data(), half, MSG_NOSIGNAL);
    // Without this wait the two pieces could meet in the receive queue and be read as one, and the
    // test would pass without a split ever taking place.
    first_piece_read = wait_until_read(fd);
    ::send(fd, request.data() + half, request.size() - half, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[4096];
    // Collects the answer until the listener closes the connection (0) or an error comes (-1), as
    // one recv may return only part of the page.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    answer = got;
    // Should the split request not have ended the wait, this does.
    test::raw_exchange("GET /callback?state=" + state + "&error=whole HTTP/1.1\r\n\r\n");
  };
  auto app = make();
  run(*app);
  EXPECT_TRUE(first_piece_read);
  EXPECT_EQ(answer, failure_page);
  EXPECT_EQ(app->state.account_problem, "split");
  expect_nothing_left(*app);
}

TEST_F(Listener, BrowserThatCannotOpen) {
  browser.refuse = true;
  auto app = make();
  run(*app);
  // The opener records the address even when it refuses, so this shows that the attempt asked once
  // and did not try again.
  EXPECT_EQ(browser.opened_urls().size(), 1u);
  EXPECT_EQ(app->state.account_problem, "Could not open your browser.");
  expect_nothing_left(*app);
}

TEST_F(Listener, SecondAttemptRightAfterTheFirstCanBind) {
  browser.script = [](const std::string& url) {
    test::raw_exchange("GET /callback?state=" + test::query_param(url, "state") + "&error=one HTTP/1.1\r\n\r\n");
  };
  auto app = make();
  run(*app);
  EXPECT_EQ(app->state.account_problem, "one");
  run(*app);
  EXPECT_EQ(app->state.account_problem, "one");
  // The second "one" could be a leftover of the first attempt. Two opened addresses prove that the
  // second got past binding the port, where closed connections of the first may still linger.
  EXPECT_EQ(browser.opened_urls().size(), 2u);
}

// The commands start the sign-in thread, which outlives the test body; the
// app it uses is therefore never freed, only kept where the leak checker sees
// it is still in use.
class SignInCommands : public Listener {
 protected:
  App& leaked_app() {
    // The vector is never deleted, and the static pointer keeps it reachable. Growing it moves
    // only the unique_ptrs and not the apps, so references given out earlier stay valid.
    static std::vector<std::unique_ptr<App>>* kept = new std::vector<std::unique_ptr<App>>;
    return *kept->emplace_back(make());
  }
};

TEST_F(SignInCommands, SecondSignInWhileOneRunsStartsNothing) {
  App& app = leaked_app();
  std::mutex gate;
  std::condition_variable opened;
  bool browser_open = false;
  // Sends no callback, so the first attempt goes on waiting while the test issues the second
  // sign_in.
  browser.script = [&](const std::string&) {
    std::lock_guard lock(gate);
    browser_open = true;
    opened.notify_all();
  };
  CommandTable table;
  register_account_commands(table, app);
  {
    std::lock_guard lock(app.state.account_problem_mutex);
    app.state.account_problem = "old";
  }
  ASSERT_TRUE(table.call("sign_in", nlohmann::json::object()).has_value());
  EXPECT_TRUE(app.state.signing_in.load());
  EXPECT_FALSE(app.state.account_problem.has_value());
  {
    std::unique_lock lock(gate);
    // The flag covers the case where the browser was opened before this wait began: the
    // notification is then already gone, but the predicate is true at once.
    ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(30), [&] { return browser_open; }));
  }
  const auto result = table.call("sign_in", nlohmann::json::object());
  ASSERT_TRUE(result.has_value());
  // The repeated command reports success with a null result and no error; only the unchanged count
  // of opened addresses shows that it did nothing.
  EXPECT_TRUE(std::get<JsonValue>(*result).is_null());
  EXPECT_EQ(browser.opened_urls().size(), 1u);
  ASSERT_TRUE(views.wait_for([](const auto& v) { return v["account"]["state"] == "signingIn"; }));

  ASSERT_TRUE(table.call("cancel_sign_in", nlohmann::json::object()).has_value());
  // cancel_sign_in only asks for the end, and the attempt stops on its own thread. The flag below
  // may therefore be read only after the signed-out view has come.
  ASSERT_TRUE(views.wait_for(
      [](const auto& v) { return v["account"]["state"] == "signedOut" && v["account"]["problem"].is_null(); }));
  EXPECT_FALSE(app.state.signing_in.load());
  EXPECT_EQ(browser.opened_urls().size(), 1u);
}

TEST_F(SignInCommands, SignInWhileSignedInDoesNothing) {
  App& app = leaked_app();
  // The session is put in place directly, without a sign-in, so the views and opened addresses
  // checked below can come only from the command.
  app.state.session = Session{"access", "a@b", std::chrono::steady_clock::now() + std::chrono::hours(1)};
  CommandTable table;
  register_account_commands(table, app);
  ASSERT_TRUE(table.call("sign_in", nlohmann::json::object()).has_value());
  EXPECT_FALSE(app.state.signing_in.load());
  EXPECT_TRUE(browser.opened_urls().empty());
  EXPECT_TRUE(views.all().empty());
}

TEST(SignInPieces, RandomHex64) {
  // Each half is a version 4 UUID without its dashes: 32 hex digits, of which the 13th is always 4
  // and the 17th is 8, 9, a or b. The other digits are random, so the 200 values are expected to
  // differ.
  const std::regex uuid_pair("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string value = random_hex64();
    EXPECT_TRUE(std::regex_match(value, uuid_pair)) << value;
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SignInPieces, CodeChallengeKnownAnswerAndAgreement) {
  // The published example of the PKCE RFC (appendix B).
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Random verifiers hold the two implementations of the challenge against each other, since the
  // single known answer would miss a difference that depends on the input.
  for (int i = 0; i < 20; ++i) {
    const std::string verifier = random_hex64();
    const std::string challenge = code_challenge(verifier);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge, cloud::code_challenge_s256(verifier));
  }
}

}  // namespace
}  // namespace zarn
