// Session pieces that need no identity service: the e-mail of an ID token, the
// expiry margin, ending and clearing a session, an unreachable service.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "account/account_commands.h"
#include "account/session.h"
#include "account/session_store.h"
#include "core/notice.h"
#include "core/store.h"
#include "scripted_server.h"
#include "support.h"

namespace zarn {
namespace {

std::string base64url(const std::string& bytes, bool keep_padding = false) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  if (!keep_padding) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

struct IdTokenCase {
  const char* name;
  std::string token;
  std::optional<std::string> email;
};
void PrintTo(const IdTokenCase& c, std::ostream* os) { *os << c.name; }

class IdTokenEmail : public ::testing::TestWithParam<IdTokenCase> {};

TEST_P(IdTokenEmail, ReadsTheEmailClaim) { EXPECT_EQ(email_from_id_token(GetParam().token), GetParam().email); }

const std::string header = base64url(R"({"alg":"RS256"})");

INSTANTIATE_TEST_SUITE_P(
    Tokens, IdTokenEmail,
    ::testing::Values(
        IdTokenCase{"plain", header + "." + base64url(R"({"sub":"1","email":"ann@example.com"})") + ".sig",
                    "ann@example.com"},
        IdTokenCase{"no_signature", header + "." + base64url(R"({"email":"b@example.com"})"), "b@example.com"},
        // 22 bytes of JSON: base64 ends in "==", which is dropped before decoding.
        IdTokenCase{"padded", "h." + base64url(R"({"email":"c@d.example"})", true) + ".s", "c@d.example"},
        // These payloads encode with "_" and "-", where standard base64 has "/" and "+".
        IdTokenCase{"underscore", "h." + base64url(R"({"email":"??>@x"})") + ".s", "?\?>@x"},
        IdTokenCase{"hyphen", "h." + base64url(R"({"email":"~~~@x"})") + ".s", "~~~@x"},
        IdTokenCase{"utf8", "h." + base64url("{\"email\":\"z\xc3\xa9@x\"}") + ".s", "z\xc3\xa9@x"},
        IdTokenCase{"no_email", "h." + base64url(R"({"sub":"1"})") + ".s", std::nullopt},
        IdTokenCase{"email_not_string", "h." + base64url(R"({"email":5})") + ".s", std::nullopt},
        IdTokenCase{"not_object", "h." + base64url(R"(["email"])") + ".s", std::nullopt},
        IdTokenCase{"trailing_bytes", "h." + base64url(R"({"email":"a@b"} x)") + ".s", std::nullopt},
        IdTokenCase{"trailing_space_ok", "h." + base64url("{\"email\":\"a@b\"} \n") + ".s", "a@b"},
        IdTokenCase{"no_dot", base64url(R"({"email":"a@b"})"), std::nullopt},
        IdTokenCase{"standard_alphabet", "h." + std::string("eyJlbWFpbCI6Ij8/PkB4In0") + ".s", std::nullopt},
        IdTokenCase{"not_base64", "h.%%%.s", std::nullopt}, IdTokenCase{"empty_payload", "h..s", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

class SessionState : public ::testing::Test {
 protected:
  void SetUp() override { test::clear_keyring(*credentials); }
  void TearDown() override { test::clear_keyring(*credentials); }

  std::unique_ptr<App> make(const std::string& identity_url) {
    return test::make_app(folder.path(), Services{.events = &views, .credentials = credentials.get()},
                          Config{"", identity_url, "zarn0desktop0client0000001", ""});
  }
  static std::string closed_identity() { return "http://127.0.0.1:" + std::to_string(test::closed_port()); }

  test::TempFolder folder;
  test::ViewRecorder views;
  std::unique_ptr<platform::CredentialStore> credentials = platform::make_secret_credential_store();
};

struct MarginCase {
  const char* name;
  int seconds_left;
  bool used_as_is;
};
void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class ExpiryMargin : public SessionState, public ::testing::WithParamInterface<MarginCase> {};

// A token is handed out as is only when it lives longer than the margin;
// otherwise a refresh is tried, which here finds nothing stored.
TEST_P(ExpiryMargin, UsesOrRefreshes) {
  auto app = make(closed_identity());
  app->state.session =
      Session{"access-1", "a@b", std::chrono::steady_clock::now() + std::chrono::seconds(GetParam().seconds_left)};
  const TokenAnswer answer = get_access_token(*app);
  if (GetParam().used_as_is) {
    EXPECT_EQ(answer.kind, TokenAnswer::Kind::Token);
    EXPECT_EQ(answer.text, "access-1");
  } else {
    EXPECT_EQ(answer.kind, TokenAnswer::Kind::SignedOut);
    // The session about to expire stays in memory.
    ASSERT_TRUE(app->state.session.has_value());
    EXPECT_EQ(app->state.session->access_token, "access-1");
  }
}

INSTANTIATE_TEST_SUITE_P(Margins, ExpiryMargin,
                         ::testing::Values(MarginCase{"an_hour", 3600, true}, MarginCase{"sixty_one", 61, true},
                                           MarginCase{"sixty", 60, false}, MarginCase{"expired", -5, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionState, UnreachableRefreshChangesNothing) {
  auto app = make(closed_identity());
  ASSERT_TRUE(save_refresh_token(*app, "stored-refresh").has_value());
  const TokenAnswer answer = get_access_token(*app);
  EXPECT_EQ(answer.kind, TokenAnswer::Kind::Unreachable);
  EXPECT_FALSE(answer.text.empty());
  EXPECT_EQ(answer.text.find("stored-refresh"), std::string::npos);
  EXPECT_FALSE(app->state.session.has_value());
  EXPECT_EQ(load_refresh_token(*app), "stored-refresh");
}

TEST_F(SessionState, EndSessionClearsEverythingAndSetsTheProblem) {
  auto app = make(closed_identity());
  app->state.session = Session{"access", "a@b", std::chrono::steady_clock::now() + std::chrono::hours(1)};
  {
    std::lock_guard lock(app->state.store_mutex);
    add_entry(app->state.store, "r1", "https://x/1", "https://x/1.png", 10, 10, 1, zarn::CaptureMedia::Picture);
    add_entry(app->state.store, "r2", "https://x/2", "https://x/2.png", 10, 10, 2, zarn::CaptureMedia::Video);
  }
  ASSERT_TRUE(save_refresh_token(*app, std::string(1500, 'k')).has_value());

  end_session(*app);

  EXPECT_FALSE(app->state.session.has_value());
  EXPECT_TRUE(app->state.store.history.empty());
  EXPECT_EQ(app->state.store.next_id, 2u);
  EXPECT_EQ(app->state.account_problem, "Your session ended. Please sign in again.");
  for (const char* account : {"session", "session.1", "session.2"}) EXPECT_FALSE(credentials->read(account)) << account;
  const Store reloaded = load_store(folder.path() / "state.json");
  EXPECT_TRUE(reloaded.history.empty());
  EXPECT_EQ(reloaded.next_id, 2u);
  // The caller pushes, not end_session.
  EXPECT_TRUE(views.all().empty());
}

// A refresh answer may leave out the refresh token or the e-mail; what it
// leaves out is kept from before.
TEST_F(SessionState, RefreshKeepsWhatTheAnswerLeavesOut) {
  struct Case {
    const char* name;
    std::string answer;
    std::string stored_after;
    std::string email_after;
  };
  const std::string with_email = "h." + base64url(R"({"email":"new@example.com"})") + ".s";
  const std::string without_email = "h." + base64url(R"({"sub":"1"})") + ".s";
  const std::vector<Case> cases{
      {"no_refresh_token", R"({"access_token":"a2","id_token":")" + with_email + R"(","expires_in":3600})",
       "stored-refresh", "new@example.com"},
      {"no_email",
       R"({"access_token":"a2","refresh_token":"rotated","id_token":")" + without_email + R"(","expires_in":3600})",
       "rotated", "old@example.com"},
  };
  for (const Case& c : cases) {
    cloud::testing::ScriptedServer identity([&](const cloud::testing::ScriptedRequest&) {
      return cloud::testing::reply(200, c.answer, {"Content-Type: application/json"});
    });
    auto app = make(identity.url());
    ASSERT_TRUE(save_refresh_token(*app, "stored-refresh").has_value());
    app->state.session = Session{"a1", "old@example.com", std::chrono::steady_clock::now()};

    const TokenAnswer answer = get_access_token(*app);

    ASSERT_EQ(answer.kind, TokenAnswer::Kind::Token) << c.name << ": " << answer.text;
    EXPECT_EQ(answer.text, "a2") << c.name;
    ASSERT_EQ(identity.requests().size(), 1u) << c.name;
    EXPECT_NE(identity.requests()[0].body.find("refresh_token=stored-refresh"), std::string::npos) << c.name;
    EXPECT_EQ(load_refresh_token(*app), c.stored_after) << c.name;
    ASSERT_TRUE(app->state.session.has_value()) << c.name;
    EXPECT_EQ(app->state.session->email, c.email_after) << c.name;
    // The new token lives its 3600 seconds: the next request uses it as is.
    EXPECT_EQ(get_access_token(*app).text, "a2") << c.name;
    EXPECT_EQ(identity.requests().size(), 1u) << c.name << ": a token that lives an hour was refreshed again";
  }
}

// Signing out needs nothing from the service: this computer forgets the session at once.
TEST_F(SessionState, SignOutWhileTheServiceIsUnreachable) {
  auto app = make(closed_identity());
  app->state.session = Session{"access", "a@b", std::chrono::steady_clock::now() + std::chrono::hours(1)};
  {
    std::lock_guard lock(app->state.store_mutex);
    add_entry(app->state.store, "r1", "https://x/1", "https://x/1.png", 10, 10, 1, zarn::CaptureMedia::Picture);
  }
  ASSERT_TRUE(save_refresh_token(*app, "stored-refresh").has_value());
  app->state.account_problem = "an older problem";
  set_notice(app->state, NoticeKind::Info, "Link copied. Paste it anywhere to share the screenshot.");

  sign_out(*app);

  EXPECT_FALSE(app->state.session.has_value());
  EXPECT_FALSE(load_refresh_token(*app).has_value());
  const auto view = views.last();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ((*view)["account"], (nlohmann::json{{"state", "signedOut"}, {"email", ""}, {"problem", nullptr}}));
  EXPECT_TRUE((*view)["history"].empty());
  EXPECT_TRUE((*view)["notice"].is_null()) << "a notice of the signed-out session stays";
  EXPECT_TRUE(load_store(folder.path() / "state.json").history.empty());
}

// A sign-out while a refresh waits for its answer ends signed out: the
// answer is dropped, and the refresh token it brought is revoked.
TEST_F(SessionState, ASignOutDuringARefreshStaysSignedOut) {
  std::promise<void> asked;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  cloud::testing::ScriptedServer identity([&](const cloud::testing::ScriptedRequest& request) {
    if (request.target != "/oauth2/token") return cloud::testing::reply(200, "{}", {"Content-Type: application/json"});
    asked.set_value();
    released.wait();
    return cloud::testing::reply(
        200, R"({"access_token":"a2","refresh_token":"rotated","id_token":"h.e30.s","expires_in":3600})",
        {"Content-Type: application/json"});
  });
  auto app = make(identity.url());
  ASSERT_TRUE(save_refresh_token(*app, "stored-refresh").has_value());

  TokenAnswer answer;
  std::thread refreshing([&] { answer = get_access_token(*app); });
  const bool was_asked = asked.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (was_asked) sign_out(*app);
  release.set_value();
  refreshing.join();
  ASSERT_TRUE(was_asked) << "the refresh never reached the identity service";

  EXPECT_EQ(answer.kind, TokenAnswer::Kind::SignedOut);
  EXPECT_FALSE(app->state.session.has_value());
  EXPECT_FALSE(load_refresh_token(*app).has_value());
  EXPECT_FALSE(app->state.account_problem.has_value());
  const auto revoked = [&] {
    for (const auto& request : identity.requests()) {
      if (request.target == "/oauth2/revoke" && request.body.find("token=rotated") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(revoked()) << "the refresh token the dropped answer brought was not revoked";
}

}  // namespace
}  // namespace zarn
