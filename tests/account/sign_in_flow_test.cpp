// The whole account story against a real zarn-cloud: browser sign-in, restart,
// refresh, a refused session and sign-out with revocation.
#include <gtest/gtest.h>

#include <thread>

#include "account/account_commands.h"
#include "account/session.h"
#include "account/session_check.h"
#include "account/session_store.h"
#include "account/sign_in.h"
#include "core/command_table.h"
#include "core/store.h"
#include "reference_service.h"

namespace zarn {
namespace {

// Shorter than the refresh margin, so every request for a token refreshes it.
constexpr int short_lifetime = 30;

// One service process-wide object serves the whole suite, while each test gets its own folder,
// recorder, opener and credential store object. The keyring behind that store is shared by all
// tests, so it is emptied before and after each one; otherwise a refresh token left by one test
// would sign the next one in.
class AccountFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new test::ReferenceService(short_lifetime); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  // A failed ASSERT here makes gtest skip the test body but still run TearDown. Clearing the
  // keyring aborts the whole run when the bus is not the test desktop's.
  void SetUp() override {
    ASSERT_FALSE(service->url().empty()) << "zarn-cloud did not start";
    test::clear_keyring(*credentials);
  }
  void TearDown() override { test::clear_keyring(*credentials); }

  // The app gets plain pointers to the opener, the recorder and the credentials, so these must
  // outlive it. Two apps made in one test share the state file path and the keyring, but each
  // starts with an empty Store in memory, because make_app sets the path and loads nothing.
  std::unique_ptr<App> make(test::ScriptedOpener& opener, test::ViewRecorder& recorder) {
    return test::make_app(folder.path(),
                          Services{.opener = &opener, .events = &recorder, .credentials = credentials.get()},
                          service->config());
  }
  // A signed-in app: the whole browser sign-in on this thread.
  std::unique_ptr<App> signed_in(const std::string& email) {
    // The script runs on the opener's own thread while run_sign_in occupies this one, so visit is
    // written from another thread.
    browser.script = [this, email](const std::string& url) {
      visit = test::sign_in_in_browser(url, email, "correct horse battery");
    };
    auto app = make(browser, views);
    // The test calls run_sign_in directly and raises this flag itself; the first test checks that
    // it is down again afterwards.
    app->state.signing_in.store(true);
    run_sign_in(*app);
    // Without this join a test could read visit while the browser thread is still writing it.
    browser.join();
    return app;
  }
  static void add_history(App& app) {
    // The entry goes to disk as well as into memory, so a test can check that both copies are
    // emptied when the session ends.
    std::lock_guard lock(app.state.store_mutex);
    add_entry(app.state.store, "r1", "https://x/s/1", "https://x/s/1/image", 4, 3, 1, zarn::CaptureMedia::Picture);
    (void)save_store(app.state.store);
  }

  static inline test::ReferenceService* service = nullptr;
  test::TempFolder folder;
  test::ViewRecorder views;
  test::ScriptedOpener browser;
  test::BrowserVisit visit;
  std::unique_ptr<platform::CredentialStore> credentials = platform::make_secret_credential_store();
};

TEST_F(AccountFlow, SignInShowsTheAccountAndRestartRestoresIt) {
  auto app = signed_in("Ann@Example.com");
  EXPECT_EQ(visit.authorize_status, 200);
  EXPECT_EQ(visit.submit_status, 303);
  ASSERT_TRUE(visit.final_page.has_value());
  EXPECT_NE(visit.final_page->find("<h1>You're signed in</h1>"), std::string::npos);

  const auto view = views.last();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ((*view)["account"],
            (nlohmann::json{{"state", "signedIn"}, {"email", "ann@example.com"}, {"problem", nullptr}}));
  EXPECT_FALSE(app->state.signing_in.load());
  const std::optional<std::string> stored = load_refresh_token(credentials.get());
  ASSERT_TRUE(stored.has_value());
  // The refresh token stays in the keyring only.
  EXPECT_EQ(view->dump().find(*stored), std::string::npos);
  EXPECT_EQ(store_text(app->state.store).find(*stored), std::string::npos);

  // A new start of the program: nothing in memory, the keyring as it was.
  test::ScriptedOpener other_browser;
  test::ViewRecorder other_views;
  auto restarted = make(other_browser, other_views);
  run_session_check(*restarted);
  ASSERT_TRUE(restarted->state.session.has_value());
  EXPECT_EQ(restarted->state.session->email, "ann@example.com");
  EXPECT_EQ((*other_views.last())["account"]["state"], "signedIn");
  // The status serves as a probe for the access token: 401 means it was refused, and whatever else
  // the service answers to this request does not matter here.
  EXPECT_NE(service->watermark_status(restarted->state.session->access_token), 401);
}

TEST_F(AccountFlow, ShortLivedTokenIsRefreshed) {
  auto app = signed_in("bob@example.com");
  ASSERT_TRUE(app->state.session.has_value());
  // Copied now, because the refresh below replaces the token inside the session.
  const std::string first_access = app->state.session->access_token;
  const std::optional<std::string> first_refresh = load_refresh_token(credentials.get());

  const TokenAnswer answer = get_access_token(*app);
  ASSERT_EQ(answer.kind, TokenAnswer::Kind::Token) << answer.text;
  EXPECT_NE(answer.text, first_access);
  EXPECT_EQ(app->state.session->access_token, answer.text);
  EXPECT_EQ(app->state.session->email, "bob@example.com");
  // The service hands out a new refresh token with each refresh; the keyring follows.
  const std::optional<std::string> second_refresh = load_refresh_token(credentials.get());
  ASSERT_TRUE(second_refresh.has_value());
  EXPECT_NE(second_refresh, first_refresh);
  EXPECT_NE(service->watermark_status(answer.text), 401);
}

TEST_F(AccountFlow, TwoFlowsRefreshingAtOnceBothGetATokenAndTheSessionLives) {
  auto app = signed_in("dee@example.com");
  ASSERT_TRUE(app->state.session.has_value());
  // A capture and a removal may ask at the same moment; the service rotates
  // refresh tokens, so an unordered second refresh would be refused.
  TokenAnswer first, second;
  std::thread one([&] { first = get_access_token(*app); });
  std::thread two([&] { second = get_access_token(*app); });
  one.join();
  two.join();
  EXPECT_EQ(first.kind, TokenAnswer::Kind::Token) << first.text;
  EXPECT_EQ(second.kind, TokenAnswer::Kind::Token) << second.text;
  // A third request shows that the keyring was left with a usable token. Had the two threads
  // stored their answers in the wrong order, the spent refresh token would be sent now and
  // refused.
  EXPECT_EQ(get_access_token(*app).kind, TokenAnswer::Kind::Token);
  EXPECT_TRUE(load_refresh_token(credentials.get()).has_value());
}

TEST_F(AccountFlow, RevokedRefreshTokenEndsTheSession) {
  auto app = signed_in("cy@example.com");
  add_history(*app);
  const std::optional<std::string> stored = load_refresh_token(credentials.get());
  ASSERT_TRUE(stored.has_value());
  // Revoked straight at the service, so the app still holds its session and learns of the end only
  // through the check that follows.
  ASSERT_TRUE(cloud::revoke_refresh_token(identity_config(app->config), *stored).has_value());

  run_session_check(*app);

  const auto view = views.last();
  ASSERT_TRUE(view.has_value());
  // A session ended by the service carries a message for the user, whereas the sign-out test
  // expects null in the same place.
  EXPECT_EQ((*view)["account"],
            (nlohmann::json{
                {"state", "signedOut"}, {"email", ""}, {"problem", "Your session ended. Please sign in again."}}));
  EXPECT_TRUE((*view)["history"].empty());
  EXPECT_TRUE(load_store(folder.path() / "state.json").history.empty());
  // Asks the keyring for the entry by name and not through load_refresh_token, so the result does
  // not depend on how that function reads it.
  EXPECT_FALSE(credentials->read("session").has_value());
}

TEST_F(AccountFlow, SignOutRevokesAtTheService) {
  auto app = signed_in("dee@example.com");
  add_history(*app);
  const std::string access = app->state.session->access_token;
  // The token must be accepted before sign-out, or a 401 at the end would prove nothing.
  ASSERT_NE(service->watermark_status(access), 401);
  CommandTable table;
  register_account_commands(table, *app);

  ASSERT_TRUE(table.call("sign_out", nlohmann::json::object()).has_value());

  const auto view = views.last();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ((*view)["account"], (nlohmann::json{{"state", "signedOut"}, {"email", ""}, {"problem", nullptr}}));
  EXPECT_TRUE((*view)["history"].empty());
  EXPECT_FALSE(credentials->read("session").has_value());
  // The revocation runs on a thread of its own; its effect shows at the service.
  int status = 0;
  // Stops at the first 401; otherwise it sleeps at most 200 x 50 ms, which is 10 seconds plus the
  // time of the requests.
  for (int i = 0; i < 200 && status != 401; ++i) {
    status = service->watermark_status(access);
    if (status != 401) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 401);
}

TEST_F(AccountFlow, CancelOnTheSignInPageIsTheServicesError) {
  browser.script = [this](const std::string& url) { visit = test::sign_in_in_browser(url, "", "", "cancel"); };
  auto app = make(browser, views);
  app->state.signing_in.store(true);
  run_sign_in(*app);
  browser.join();
  ASSERT_TRUE(visit.final_page.has_value());
  EXPECT_NE(visit.final_page->find("<h1>Sign-in did not finish</h1>"), std::string::npos);
  // The service's own description, as it wrote it, never on the page.
  EXPECT_EQ(app->state.account_problem, "Sign-in was cancelled on the sign-in page.");
  EXPECT_EQ(visit.final_page->find("cancelled on the sign-in page"), std::string::npos);
  EXPECT_FALSE(app->state.session.has_value());
  EXPECT_FALSE(credentials->read("session").has_value());
}

TEST_F(AccountFlow, CodeUsedTwiceIsNotAccepted) {
  // The browser delivers a code the service has already exchanged once.
  browser.script = [this](const std::string& url) {
    visit = test::sign_in_in_browser(url, "eve@example.com", "correct horse battery");
  };
  auto first = make(browser, views);
  first->state.signing_in.store(true);
  run_sign_in(*first);
  browser.join();
  ASSERT_TRUE(first->state.session.has_value());
  const std::string used_redirect = visit.redirect;
  // Removes the token the first app stored, so the last check sees only what the second sign-in
  // left behind.
  test::clear_keyring(*credentials);

  test::ScriptedOpener replaying([&](const std::string& url) {
    // The old code has to travel with the new sign-in's state. With the old state the callback
    // could be turned down for that mismatch, and the code would never be tried.
    const std::string state = test::query_param(url, "state");
    std::string target = used_redirect.substr(std::string("http://localhost:47821").size());
    // Keeps what stands before the state and puts the new one in its place: "/p?code=A&state=old"
    // becomes "/p?code=A&state=new". This relies on the code coming before the state in the
    // address.
    target = target.substr(0, target.find("state=")) + "state=" + state;
    test::raw_exchange("GET " + target + " HTTP/1.1\r\n\r\n");
  });
  test::ViewRecorder second_views;
  auto second = make(replaying, second_views);
  second->state.signing_in.store(true);
  run_sign_in(*second);
  replaying.join();
  EXPECT_EQ(second->state.account_problem, "The sign-in was not accepted. Please try again.");
  EXPECT_FALSE(second->state.session.has_value());
  EXPECT_FALSE(credentials->read("session").has_value());
}

}  // namespace
}  // namespace zarn
