// How accounts are made (--sign-up and invite codes) and what each may hold
// (the quotas, the sweep of expired uploads), against services of the
// tests' own, in every storage mode.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "cloud/service_client.h"
#include "service_clock.h"
#include "service_process.h"
#include "sign_in_helper.h"

namespace zarn::server {
namespace {

using namespace std::chrono_literals;
using cloud::testing::ServiceProcess;
using nlohmann::json;

std::string png_file(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(size, 'z');
  return bytes;
}

// The sentence a refused form's page shows, or empty.
std::string problem_of(const std::string& page) {
  std::smatch problem;
  return std::regex_search(page, problem, std::regex("class=\"problem\"[^>]*>([^<]*)<")) ? problem[1].str() : "";
}

// `zarn-cloud invite` for the service's records: the code it printed.
std::string make_invite(const ServiceProcess& service, const std::string& lifetime = "604800") {
  std::vector<std::string> args = {cloud::testing::default_service_binary(), "invite",     "--data",
                                   service.data_folder().string(),           "--lifetime", lifetime};
  if (!service.database().empty()) args.insert(args.end(), {"--database", service.database()});
  const auto out = service.data_folder().parent_path() / "invite.out";
  const auto err = service.data_folder().parent_path() / "invite.err";
  auto pid = cloud::testing::spawn_with_output(args, out, err);
  if (!pid) return {};
  int status = 0;
  ::waitpid(*pid, &status, 0);
  std::string code;
  std::ifstream(out) >> code;
  std::stringstream errors;
  errors << std::ifstream(err).rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors.str();
  return code;
}

// A sign-in on the dashboard's form, as a browser sends it.
struct FormAnswer {
  int status = 0;
  std::string problem;
};
FormAnswer dashboard_sign_in(const ServiceProcess& service, const std::string& email, const std::string& invite = "") {
  auto form = cloud::testing::open_form(service.base_url() + "/dashboard");
  EXPECT_TRUE(form.has_value()) << (form ? "" : form.error());
  if (!form) return {};
  httplib::Params fields = {{"email", email}, {"password", "correct horse"}};
  if (!invite.empty()) fields.emplace("invite", invite);
  auto answer = cloud::testing::send_form(service.base_url(), *form, fields);
  if (!answer) return {};
  return {answer->status, problem_of(answer->body)};
}

std::string sign_in_page(const ServiceProcess& service) {
  const std::string url =
      cloud::authorize_url(service.identity_config(), "st", cloud::code_challenge_s256(std::string(64, 'v')));
  httplib::Client browser(service.base_url());
  browser.set_url_encode(false);
  auto page = browser.Get(url.substr(service.base_url().size()));
  return page ? page->body : "";
}

constexpr const char* mismatch = "The password does not match this e-mail address.";

TEST(ServiceSignUp, EachSettingSaysAndDoesWhatItAllows) {
  struct Case {
    const char* setting;
    const char* sentence;  // on the app's sign-in page and the dashboard's
    int new_address;       // what a new address without a code gets
  };
  const Case cases[] = {
      {"open", "A new e-mail address creates an account.", 303},
      {"invite", "A new e-mail address creates an account with an invite code.", 401},
      {"closed", "New accounts are not made here: only existing accounts can sign in.", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ServiceProcess service({"--sign-up", c.setting});
    EXPECT_NE(sign_in_page(service).find(c.sentence), std::string::npos);
    auto dashboard = httplib::Client(service.base_url()).Get("/dashboard");
    ASSERT_TRUE(dashboard);
    EXPECT_NE(dashboard->body.find(c.sentence), std::string::npos);
    if (std::string_view(c.setting) != "open") {
      EXPECT_EQ(sign_in_page(service).find("A new e-mail address creates an account."), std::string::npos);
    }
    const FormAnswer answer = dashboard_sign_in(service, "new@example.com");
    EXPECT_EQ(answer.status, c.new_address);
    // Refused as a wrong password is, so that it tells no address apart.
    if (c.new_address == 401) {
      EXPECT_EQ(answer.problem, mismatch);
    }
  }
}

TEST(ServiceSignUp, AnInviteCodeMakesOneAccountBeforeItExpires) {
  cloud::testing::ServiceClock clock;
  std::vector<std::string> args = {"--sign-up", "invite"};
  for (auto& arg : clock.args()) args.push_back(arg);
  ServiceProcess service(args);
  const std::string code = make_invite(service);
  ASSERT_EQ(code.size(), 22u) << code;  // 16 random bytes, base64url
  const std::string short_lived = make_invite(service, "60");

  EXPECT_EQ(dashboard_sign_in(service, "ada@example.com", "not" + code).problem,
            "That invite code is not valid: it is mistyped, used or expired.");
  EXPECT_EQ(dashboard_sign_in(service, "ada@example.com", code).status, 303);
  // Once only; the account it made signs in without it.
  const FormAnswer again = dashboard_sign_in(service, "bob@example.com", code);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.problem, "That invite code is not valid: it is mistyped, used or expired.");
  EXPECT_EQ(dashboard_sign_in(service, "ada@example.com").status, 303);
  // A wrong code reads the same whether the address has an account or not.
  EXPECT_EQ(dashboard_sign_in(service, "ada@example.com", code).problem, again.problem);
  // The app's sign-in page takes the code too.
  const std::string second = make_invite(service);
  auto form = cloud::testing::open_form(
      service.base_url() +
      cloud::authorize_url(service.identity_config(), "st", cloud::code_challenge_s256(std::string(64, 'v')))
          .substr(service.base_url().size()));
  ASSERT_TRUE(form.has_value());
  auto from_app = cloud::testing::send_form(
      service.base_url(), *form, {{"email", "cy@example.com"}, {"password", "correct horse"}, {"invite", second}});
  ASSERT_TRUE(from_app);
  EXPECT_EQ(from_app->status, 303);

  clock.advance(61s);
  EXPECT_EQ(dashboard_sign_in(service, "dee@example.com", short_lived).status, 401);
}

// The open uploads, stored bytes and unconfirmed bytes of one account.
class ServiceQuota : public ::testing::Test {
 protected:
  ServiceQuota()
      : service({"--quota-uploads", "2", "--quota-bytes", "3000", "--quota-unconfirmed-bytes", "2000"}),
        http(service.base_url()) {}

  cloud::Tokens sign_in(const std::string& email) {
    auto tokens = cloud::testing::sign_in(service.identity_config(), email, "correct horse");
    EXPECT_TRUE(tokens.has_value()) << (tokens ? "" : tokens.error());
    return tokens.value_or(cloud::Tokens{});
  }

  std::expected<cloud::Started, cloud::ServiceError> start(const cloud::Tokens& tokens, std::uint64_t bytes) {
    return cloud::start_upload(service.service_config(), tokens.access_token,
                               cloud::Metadata{.bytes = bytes, .width = 1, .height = 1});
  }

  // Uploads and confirms a started capture of `bytes`.
  void finish(const cloud::Tokens& tokens, const cloud::Started& started, std::uint64_t bytes) {
    const std::string file = png_file(bytes);
    ASSERT_TRUE(cloud::send_upload(service.service_config(), started.upload,
                                   std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
    ASSERT_TRUE(cloud::confirm_upload(service.service_config(), tokens.access_token, started.id));
  }

  // The refusal of a start as the service sent it.
  json refusal(const cloud::Tokens& tokens, std::uint64_t bytes, int status) {
    auto answer =
        http.Post("/v1/captures", {{"Authorization", "Bearer " + tokens.access_token}},
                  json{{"bytes", bytes}, {"height", 1}, {"takenAt", 0}, {"width", 1}}.dump(), "application/json");
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, status) << answer->body;
    if (status == 429) {
      EXPECT_FALSE(answer->get_header_value("Retry-After").empty());
    }
    return json::parse(answer->body, nullptr, false);
  }

  ServiceProcess service;
  httplib::Client http;
};

TEST_F(ServiceQuota, AStartPastALimitIsRefusedWithItsReason) {
  const cloud::Tokens ada = sign_in("ada@example.com");
  auto first = start(ada, 1000);
  ASSERT_TRUE(first);
  // 1000 unconfirmed bytes: 1100 more would pass 2000.
  EXPECT_EQ(refusal(ada, 1100, 429)["error"], "uploads_too_large");
  auto second = start(ada, 900);
  ASSERT_TRUE(second);
  // Two uploads under way are all an account may have.
  EXPECT_EQ(refusal(ada, 10, 429)["error"], "too_many_uploads");
  // The desktop program reads it as an upload that failed, with the reason,
  // never as a session that ended.
  auto refused = start(ada, 10);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is_session_invalid());
  EXPECT_NE(refused.error().text.find(
                "status code 429: This account already has 2 uploads under way, its most at once. Try again once "
                "they have finished."),
            std::string::npos)
      << refused.error().text;
  // Another account has room of its own.
  const cloud::Tokens bob = sign_in("bob@example.com");
  EXPECT_TRUE(start(bob, 1000));

  finish(ada, *first, 1000);
  finish(ada, *second, 900);
  // 1900 stored: 1101 more would pass 3000, 1100 fits.
  const json full = refusal(ada, 1101, 507);
  EXPECT_EQ(full["error"], "storage_full");
  EXPECT_EQ(full["message"],
            "This capture (1 KiB) does not fit in the account's 2.9 KiB of storage. Delete some captures to make "
            "room.");
  auto last = start(ada, 1100);
  ASSERT_TRUE(last);
  // A deleted capture gives its room back.
  ASSERT_TRUE(cloud::delete_capture(service.service_config(), ada.access_token, first->id));
  EXPECT_TRUE(start(ada, 900));
}

// Unconfirmed uploads expire after their lifetime with no request to set it
// off, files and all, and give their room back.
TEST(ServiceSweep, AnExpiredUploadIsSweptOnATimer) {
  cloud::testing::ServiceClock clock;
  std::vector<std::string> args = {"--upload-lifetime", "60", "--sweep-interval", "1", "--quota-uploads", "1"};
  for (auto& arg : clock.args()) args.push_back(arg);
  ServiceProcess service(args);
  auto tokens = cloud::testing::sign_in(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(tokens.has_value());
  const cloud::ServiceConfig config = service.service_config();
  auto started = cloud::start_upload(config, tokens->access_token, {.bytes = 64, .width = 1, .height = 1});
  ASSERT_TRUE(started);
  const std::string file = png_file(64);
  ASSERT_TRUE(cloud::send_upload(config, started->upload,
                                 std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
  EXPECT_FALSE(cloud::start_upload(config, tokens->access_token, {.bytes = 64, .width = 1, .height = 1}));

  clock.advance(61s);
  // Watched in the files folder when there is one (a bucket has its own);
  // the sweep runs every second.
  const auto stored = service.data_folder() / "files" / "captures" / started->id / "file";
  const bool in_folder = std::filesystem::exists(stored);
  for (auto waited = 0ms; waited < (in_folder ? 5s : 2500ms) && (!in_folder || std::filesystem::exists(stored));
       waited += 100ms) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(std::filesystem::exists(stored));
  // Gone from the records too: a confirmation finds nothing to confirm.
  auto confirm =
      httplib::Client(service.base_url())
          .Put("/v1/captures/" + started->id, {{"Authorization", "Bearer " + tokens->access_token}}, "", "text/plain");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->status, 404);
  EXPECT_TRUE(cloud::start_upload(config, tokens->access_token, {.bytes = 64, .width = 1, .height = 1}));
}

}  // namespace
}  // namespace zarn::server
