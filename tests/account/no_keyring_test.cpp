// Runs with a session bus address where nothing listens: no Secret Service.
#include <gtest/gtest.h>

#include "account/session_store.h"
#include "account/sign_in.h"
#include "reference_service.h"

namespace zarn {
namespace {

// Follows a missing password store from the single call up to a whole sign-in: reads come back
// empty, writes return an error with a text, and an attempt that got its code from a running
// service still ends signed out because its session cannot be kept.
TEST(NoSecretService, ReadsAnswerNoneAndWritesFailWithTheLibrarysText) {
  auto store = platform::make_secret_credential_store();
  EXPECT_FALSE(store->read("session").has_value());
  const auto written = store->write("session", "token");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().empty());
  const auto saved = save_refresh_token(store.get(), std::string(2500, 't'));
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(load_refresh_token(store.get()).has_value());
}

TEST(NoSecretService, SignInEndsWithThePasswordStoreText) {
  test::ReferenceService service(3600);
  ASSERT_FALSE(service.url().empty());
  test::TempFolder folder;
  test::ViewRecorder views;
  auto store = platform::make_secret_credential_store();
  // Filled in by the script and read only after browser.join below.
  test::BrowserVisit visit;
  test::ScriptedOpener browser([&](const std::string& url) {
    visit = test::sign_in_in_browser(url, "fay@example.com", "correct horse battery");
  });
  auto app = test::make_app(folder.path(), Services{.opener = &browser, .events = &views, .credentials = store.get()},
                            service.config());
  app->state.signing_in.store(true);
  run_sign_in(*app);
  browser.join();
  // The browser was told the truth it knew: a code arrived.
  ASSERT_TRUE(visit.final_page.has_value());
  EXPECT_NE(visit.final_page->find("You're signed in"), std::string::npos);
  // The problem names the store and not the service, so the exchange had succeeded and saving was
  // the step that failed. The new session is then dropped from memory too.
  EXPECT_EQ(app->state.account_problem, "Could not save the session in your system's password store.");
  EXPECT_FALSE(app->state.session.has_value());
  EXPECT_EQ((*views.last())["account"]["state"], "signedOut");
}

}  // namespace
}  // namespace zarn
