// The design kept in agreement with the account on a real zarn-cloud: several
// data folders stand for several computers signed in to one account.
#include <filesystem>
#include <string>

#include "flow_support.h"
#include "watermark/base64.h"
#include "watermark/watermark_commands.h"

namespace zarn::watermark {
namespace {

namespace fs = std::filesystem;

// The refusal's text, or empty for a success.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

using flows_test::CloudFlowTest;
using flows_test::Turn;

// The height is fixed at 124 pixels; width and shade are what tell the stamps apart.
std::vector<std::uint8_t> stamp_png(std::uint32_t width, std::uint8_t shade) {
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * 124 * 4, shade);
  return image::encode_png_bgrx(bgrx.data(), width * 4, width, 124).value();
}

constexpr const char* logo = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";

// One computer: a data folder of its own and the commands reading it.
struct Computer {
  // Computers built on the same App share its session, so signing in or out affects all of them at
  // once. The callback holds this object's address, so a Computer must stay where it was built: a
  // copied table would still use the first one's folder.
  explicit Computer(App& app) {
    register_watermark_commands(table, app, [this] { return std::expected<fs::path, std::string>(folder.path()); });
  }
  CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return table.call(name, CommandInput{std::move(args)});
  }
  // While signed in, asking for the design is also what triggers the pull, so a test that compares
  // this text sets the sync going as well. A failure comes back as readable text, which makes the
  // comparison fail with its reason.
  std::string design() {
    auto answer = call("get_watermark");
    return answer ? std::get<JsonValue>(*answer).dump() : "error: " + answer.error();
  }
  // A null stamp pointer is sent as JSON null, meaning no stamp. The text goes out as given, so
  // any trimming is done by the command.
  CommandResult set(const std::string& text, nlohmann::json logo_value, const std::vector<std::uint8_t>* stamp) {
    return call("set_watermark", {{"text", text},
                                  {"logo", std::move(logo_value)},
                                  {"stamp", stamp ? nlohmann::json(base64_encode(*stamp)) : nlohmann::json(nullptr)}});
  }
  bool has(const char* file) const { return fs::exists(folder.path() / file); }
  // This reads the file itself and not the stamp command's answer, to show what a pull has stored.
  std::vector<std::uint8_t> stamp_file() const {
    const std::string bytes = read_file(folder.path() / "watermark.png");
    return {bytes.begin(), bytes.end()};
  }
  TempFolder folder;
  CommandTable table;
};

class WatermarkSync : public CloudFlowTest {
 protected:
  // Signs in at the service as that account and holds its session, as the account module would.
  void sign_in_as(const std::string& email) {
    // A failed ASSERT leaves this helper but not the test that called it, which would then go on
    // without a new session.
    auto tokens = cloud::testing::sign_in(service->identity_config(), email, flows_test::test_password);
    ASSERT_TRUE(tokens.has_value()) << (tokens ? "" : tokens.error());
    // The token is also kept outside the session, so the account can still be read after a test
    // has signed the app out.
    token = tokens->access_token;
    std::lock_guard lock(app->state.session_mutex);
    app->state.session = Session{token, email, std::chrono::steady_clock::now() + std::chrono::hours(1)};
  }
  // Asks the service directly with the latest token, past every Computer, so looking at the
  // account starts no pull and touches no data folder.
  cloud::Watermark account_watermark() {
    auto answer = cloud::fetch_watermark(service->service_config(), token);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(cloud::Watermark{"(unreadable)", std::nullopt, std::nullopt});
  }
  std::size_t puts() {
    std::size_t count = 0;
    // Each matching line adds one. The reads made by pulls are not counted, so the number tells
    // how often a design was sent.
    for (const auto& line : peer.lines()) count += line == "PUT /v1/watermark";
    return count;
  }
  std::string token;
};

TEST_F(WatermarkSync, ASaveWhileSignedInIsSentTrimmedAndMarked) {
  sign_in_as("one@zarn.test");
  Computer here(*app);
  const auto stamp = stamp_png(300, 0xEE);
  auto saved = here.set("  Zarn Ltd  ", logo, &stamp);
  ASSERT_TRUE(saved.has_value()) << error_of(saved);
  // Saving sends the design straight away, with no pull needed first.
  EXPECT_EQ(puts(), 1u);
  EXPECT_EQ(account_watermark(), (cloud::Watermark{"Zarn Ltd", logo, base64_encode(stamp)}));
  EXPECT_TRUE(here.has("watermark.matched"));
}

TEST_F(WatermarkSync, ARefusedUploadKeepsTheLocalSaveAndSaysWhy) {
  Computer here(*app);
  {
    std::lock_guard lock(app->state.session_mutex);
    // The session looks valid to the app, with an hour left, but the service does not know its
    // token, so the refusal comes from the service.
    app->state.session =
        Session{"no-such-token", "one@zarn.test", std::chrono::steady_clock::now() + std::chrono::hours(1)};
  }
  EXPECT_EQ(error_of(here.set("Zarn", nullptr, nullptr)),
            "Saved on this computer, but not with your account: please sign in again.");
  // The design is stored although the command returned an error: the upload's failure does not
  // undo the local save.
  EXPECT_EQ(read_file(here.folder.path() / "watermark.json"), R"({"text":"Zarn","logo":null})");

  sign_in_as("one@zarn.test");
  // Uploads fail with status 500 while every other request still goes through, so this is a
  // failing service and not a refused session.
  peer.set_rule(
      [](const cloud::testing::ScriptedRequest& r) { return r.method == "PUT" ? Turn::Fail : Turn::Forward; });
  EXPECT_EQ(error_of(here.set("Zarn 2", nullptr, nullptr)),
            "Saved on this computer, but not with your account: " + peer.url() + "/v1/watermark: status code 500");
  EXPECT_EQ(read_file(here.folder.path() / "watermark.json"), R"({"text":"Zarn 2","logo":null})");
  // No upload has succeeded on this computer, so there is no agreement to mark.
  EXPECT_FALSE(here.has("watermark.matched"));
}

// The four outcomes of a pull, in the order one account meets them on three computers.
TEST_F(WatermarkSync, EveryPullOutcomeWithThreeComputersAndOneAccount) {
  Computer first(*app), second(*app), third(*app);
  const auto stamp = stamp_png(240, 0xDD);
  // No one is signed in yet, so the save succeeds without an account.
  ASSERT_TRUE(first.set("Made offline", logo, &stamp).has_value());
  EXPECT_FALSE(first.has("watermark.matched"));
  EXPECT_EQ(puts(), 0u) << "signed out: nothing is sent";

  sign_in_as("one@zarn.test");
  // An empty account, no marker, a local design: the local design goes up.
  EXPECT_EQ(first.design(), R"({"text":"Made offline","logo":")" + std::string(logo) + R"("})");
  EXPECT_EQ(account_watermark(), (cloud::Watermark{"Made offline", logo, base64_encode(stamp)}));
  EXPECT_TRUE(first.has("watermark.matched"));

  // The account has a watermark: it replaces what another computer has.
  EXPECT_EQ(second.design(), R"({"text":"Made offline","logo":")" + std::string(logo) + R"("})");
  // The pull brings the stamp as well as text and logo, decoded back to the same bytes.
  EXPECT_EQ(second.stamp_file(), stamp);
  EXPECT_TRUE(second.has("watermark.matched"));
  auto editor_stamp = second.call("watermark_stamp");
  ASSERT_TRUE(editor_stamp.has_value());
  EXPECT_EQ(std::get<Bytes>(*editor_stamp).data, stamp);

  // Removed on the second computer: the first, with its marker, is cleared.
  ASSERT_TRUE(second.set("", nullptr, nullptr).has_value());
  EXPECT_EQ(account_watermark(), (cloud::Watermark{"", std::nullopt, std::nullopt}));
  // The account is empty here too, as in the first step, but now the design had already been
  // agreed with it, so it is cleared and not sent up again.
  EXPECT_EQ(first.design(), R"({"text":"","logo":null})");
  EXPECT_FALSE(first.has("watermark.png"));
  EXPECT_EQ(error_of(first.call("watermark_stamp")), "No watermark has been set up yet.");

  // An empty account and a computer with nothing: only the marker is written.
  const std::size_t puts_before = puts();
  EXPECT_EQ(third.design(), R"({"text":"","logo":null})");
  EXPECT_TRUE(third.has("watermark.matched"));
  EXPECT_EQ(puts(), puts_before);
}

TEST_F(WatermarkSync, AMarkerLeftByAnotherAccountClearsTheDesignForAnEmptyAccount) {
  Computer here(*app);
  sign_in_as("one@zarn.test");
  // This design is agreed with the first account, so it is not unsent work that the second account
  // should receive.
  ASSERT_TRUE(here.set("Account one", nullptr, nullptr).has_value());
  sign_in_as("two@zarn.test");
  EXPECT_EQ(here.design(), R"({"text":"","logo":null})");
  // The old design must not leak into the second account either.
  EXPECT_EQ(account_watermark(), (cloud::Watermark{"", std::nullopt, std::nullopt}));
}

TEST_F(WatermarkSync, AnUnsentDesignIsSentAtTheNextPullUnlessTheAccountChangedMeanwhile) {
  Computer first(*app), second(*app);
  sign_in_as("one@zarn.test");
  ASSERT_TRUE(first.set("Agreed", nullptr, nullptr).has_value());
  // This pull brings the second computer into agreement, so its later save starts from the same
  // design.
  ASSERT_TRUE(second.design() == R"({"text":"Agreed","logo":null})");

  peer.set_rule(
      [](const cloud::testing::ScriptedRequest& r) { return r.method == "PUT" ? Turn::Fail : Turn::Forward; });
  // The first computer now holds a design newer than the one last agreed, while the account still
  // has "Agreed".
  EXPECT_FALSE(first.set("Edited while the service failed", nullptr, nullptr).has_value());
  // Without a rule uploads work again, and the next pull sends the waiting design because the
  // account has not changed since.
  peer.set_rule(nullptr);
  EXPECT_EQ(first.design(), R"({"text":"Edited while the service failed","logo":null})");
  EXPECT_EQ(account_watermark().text, "Edited while the service failed");

  // Signed out, the first computer edits again while the second changes the account.
  {
    std::lock_guard lock(app->state.session_mutex);
    app->state.session.reset();
  }
  // This edit is kept locally and nothing is sent, so it can now conflict with what the second
  // computer does.
  ASSERT_TRUE(first.set("Edited offline", nullptr, nullptr).has_value());
  sign_in_as("one@zarn.test");
  ASSERT_TRUE(second.set("Changed on the second", nullptr, nullptr).has_value());
  // Both sides changed since the last agreement, and the account wins: "Edited offline" is
  // replaced on the first computer and never reaches the account.
  EXPECT_EQ(first.design(), R"({"text":"Changed on the second","logo":null})");
  EXPECT_EQ(account_watermark().text, "Changed on the second");
}

TEST_F(WatermarkSync, AnUnsentDesignMadeAfterSigningOutOfOneAccountGoesToTheNextEmptyOne) {
  Computer here(*app);
  sign_in_as("one@zarn.test");
  ASSERT_TRUE(here.set("From one", nullptr, nullptr).has_value());
  {
    std::lock_guard lock(app->state.session_mutex);
    app->state.session.reset();
  }
  // Unlike a design merely left over from the first account, this one was saved after signing out
  // and has been sent nowhere, so the pull uploads it to the empty account.
  ASSERT_TRUE(here.set("Made between accounts", nullptr, nullptr).has_value());
  sign_in_as("two@zarn.test");
  EXPECT_EQ(here.design(), R"({"text":"Made between accounts","logo":null})");
  EXPECT_EQ(account_watermark().text, "Made between accounts");
}

TEST(WatermarkFromService, AnAccountTextOf81CharactersStoresNothing) {
  // One character over the limit of 80, so the app has to check what the service sends as well as
  // what the user types.
  const std::string answer = R"({"text":")" + std::string(81, 'w') + R"(","logo":null,"stamp":null})";
  // The handler refers to the answer string, which is declared first and so outlives the server.
  cloud::testing::ScriptedServer service([&](const cloud::testing::ScriptedRequest&) {
    return cloud::testing::reply(200, answer, {"Content-Type: application/json"});
  });
  App app(Store{}, Services{}, Config{service.url("/v1"), service.url(), "", ""});
  {
    std::lock_guard lock(app.state.session_mutex);
    app.state.session = Session{"token", "one@zarn.test", std::chrono::steady_clock::now() + std::chrono::hours(1)};
  }
  Computer here(app);
  // Written directly, without a marker: an acceptable answer from the account would have replaced
  // this design.
  write_file(here.folder.path() / "watermark.json", R"({"text":"Mine","logo":null})");
  // The unusable answer is not reported as an error; the caller gets the local design, unchanged.
  EXPECT_EQ(here.design(), R"({"text":"Mine","logo":null})");
  EXPECT_EQ(read_file(here.folder.path() / "watermark.json"), R"({"text":"Mine","logo":null})");
  EXPECT_FALSE(here.has("watermark.matched"));
  // A single GET means that the pull neither tried again nor sent the local design over the
  // account's.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method + " " + service.requests()[0].target, "GET /v1/watermark");
}

}  // namespace
}  // namespace zarn::watermark
