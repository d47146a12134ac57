// A start with a session stored from an earlier run: the account turns to
// signed in without any command from the window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/session_store.h"
#include "app/wiring.h"
#include "fake_services.h"
#include "scripted_server.h"

namespace zarn::app {
namespace {

// Waits (a long safety limit, never a measured time) for a pushed view's account.
struct AccountViews : platform::EventSink {
  void emit(std::string_view event, std::string payload) override {
    if (event != "state-changed") return;
    std::lock_guard lock(mutex);
    accounts.push_back(nlohmann::json::parse(payload)["account"]);
    changed.notify_all();
  }
  bool wait_for(const nlohmann::json& account) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60),
                            [&] { return std::find(accounts.begin(), accounts.end(), account) != accounts.end(); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::json> accounts;
};

TEST(StartUp, StoredSessionTurnsTheAccountSignedInByItself) {
  // {"email":"ann@example.com"}
  const std::string id_token = "h.eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSJ9.s";
  cloud::testing::ScriptedServer identity([&](const cloud::testing::ScriptedRequest&) {
    return cloud::testing::reply(200, R"({"access_token":"a1","id_token":")" + id_token + R"(","expires_in":3600})",
                                 {"Content-Type: application/json"});
  });
  MemoryCredentials credentials;
  AccountViews views;
  App app(Store{}, Services{.events = &views, .credentials = &credentials},
          Config{"", identity.url(), "zarn0desktop0client0000001", ""});
  ASSERT_TRUE(save_refresh_token(app, "stored-refresh").has_value());
  CaptureFlows flows(app);
  CommandTable table;
  register_commands(table, app, flows);

  finish_setup(app, flows);

  EXPECT_TRUE(views.wait_for({{"state", "signedIn"}, {"email", "ann@example.com"}, {"problem", nullptr}}));
  ASSERT_EQ(identity.requests().size(), 1u);
  EXPECT_NE(identity.requests()[0].body.find("grant_type=refresh_token"), std::string::npos);
}

}  // namespace
}  // namespace zarn::app
