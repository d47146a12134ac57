// Several zarn-cloud processes on one PostgreSQL database and one secrets
// folder, with the files in a shared folder or in an S3 bucket, serve one set
// of users: whatever one began, another can finish, and what must happen once
// happens once however the requests are spread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "cloud/identity_client.h"
#include "cloud/service_client.h"
#include "service_process.h"
#include "sign_in_helper.h"
#include "temporary_folder.h"
#include "test_storage.h"

namespace zarn::server {
namespace {

using cloud::testing::ServiceProcess;

enum class Files { SharedFolder, Bucket };

// Processes started together on one fresh database, so that their schema
// set-ups race, sharing the secrets and the files.
class SharedStorage : public ::testing::TestWithParam<Files> {
 protected:
  void start(std::size_t count) {
    database_ = cloud::testing::fresh_postgres_database();
    std::vector<std::string> args = {"--database", database_, "--secrets", shared_.path() / "secrets"};
    if (GetParam() == Files::Bucket) {
      const auto bucket = cloud::testing::bucket_options(shared_.path());
      args.insert(args.end(), bucket.begin(), bucket.end());
    } else {
      args.insert(args.end(), {"--data", shared_.path() / "data"});
    }
    std::vector<std::future<std::unique_ptr<ServiceProcess>>> starting;
    for (std::size_t i = 0; i < count; ++i) {
      starting.push_back(std::async(std::launch::async, [&] { return std::make_unique<ServiceProcess>(args); }));
    }
    for (auto& s : starting) services_.push_back(s.get());
  }

  ServiceProcess& at(std::size_t i) { return *services_.at(i); }

  cloud::Tokens sign_in(ServiceProcess& service, const std::string& email) {
    auto tokens = cloud::testing::sign_in(service.identity_config(), email, "correct horse");
    EXPECT_TRUE(tokens.has_value()) << tokens.error();
    return tokens.value_or(cloud::Tokens{});
  }

  cloud::testing::TemporaryFolder shared_{"zarn-shared"};
  std::string database_;
  std::vector<std::unique_ptr<ServiceProcess>> services_;
};

std::string png_file(std::size_t size) {
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size - 8, 'z');
  return bytes;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Each process keeps the share pages it has served in memory and hears of a
// withdrawal from the database a moment after it commits.
int status_once_settled(httplib::Client& client, const std::string& path, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  do {
    auto answer = client.Get(path);
    status = answer ? answer->status : 0;
    if (status == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return status;
}

TEST_P(SharedStorage, ACaptureBegunOnOneProcessIsFinishedAndWithdrawnThroughOthers) {
  start(3);
  const cloud::Tokens tokens = sign_in(at(0), "grace@example.com");

  // The ID token of one process is checked with the keys another publishes.
  httplib::Client first(at(0).base_url()), second(at(1).base_url()), third(at(2).base_url());
  auto jwks_first = first.Get("/oauth2/jwks");
  auto jwks_third = third.Get("/oauth2/jwks");
  ASSERT_TRUE(jwks_first && jwks_third);
  EXPECT_EQ(jwks_first->body, jwks_third->body);

  const std::string file = png_file(3000);
  auto started = cloud::start_upload(at(1).service_config(), tokens.access_token,
                                     cloud::Metadata{file.size(), 40, 30, 1'700'000'000'000, std::nullopt});
  ASSERT_TRUE(started.has_value()) << started.error().text;

  auto early = cloud::confirm_upload(at(0).service_config(), tokens.access_token, started->id);
  ASSERT_FALSE(early.has_value()) << "confirmed before the file arrived";

  cloud::Upload target = started->upload;
  if (GetParam() == Files::Bucket) {
    // The file goes to the bucket, past every process of the service.
    EXPECT_TRUE(target.url.starts_with(std::getenv("ZARN_TEST_S3_ENDPOINT"))) << target.url;
  } else {
    // The target names the second process; the third takes it instead.
    target.url = at(2).base_url() + "/upload";
  }
  auto sent = cloud::send_upload(at(2).service_config(), target, bytes_of(file));
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  auto confirmed = cloud::confirm_upload(at(0).service_config(), tokens.access_token, started->id);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error().text;

  const std::string share_path = started->url.substr(at(1).base_url().size());
  auto answer = third.Get(share_path + "/image");
  ASSERT_TRUE(answer);
  std::string picture_address = at(2).base_url() + share_path + "/image";
  if (GetParam() == Files::Bucket) {
    ASSERT_EQ(answer->status, 302);
    picture_address = answer->get_header_value("Location");
    // A browser holds the redirected picture to the page's policy: the bucket must be named there.
    auto page = second.Get(share_path);
    ASSERT_TRUE(page);
    const std::string bucket_origin = std::getenv("ZARN_TEST_S3_ENDPOINT");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("img-src 'self' " + bucket_origin + ";"),
              std::string::npos)
        << page->get_header_value("Content-Security-Policy");
  }
  auto fetch = [](const std::string& address) {
    const auto path_at = address.find('/', address.find("//") + 2);
    httplib::Client client(address.substr(0, path_at));
    return client.Get(address.substr(path_at));
  };
  auto picture = fetch(picture_address);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->body, file);
  for (httplib::Client* client : {&first, &second, &third}) {
    auto page = client->Get(share_path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }

  // A refresh token issued by one process is spent at another.
  auto refreshed = cloud::request_tokens(at(2).identity_config(),
                                         {{"grant_type", "refresh_token"}, {"refresh_token", *tokens.refresh_token}});
  ASSERT_TRUE(refreshed.has_value());
  auto deleted = cloud::delete_capture(at(2).service_config(), refreshed->access_token, started->id);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text;
  auto gone_here = third.Get(share_path);
  ASSERT_TRUE(gone_here);
  EXPECT_EQ(gone_here->status, 404) << "the withdrawing process still shows the capture";
  for (httplib::Client* client : {&first, &second}) EXPECT_EQ(status_once_settled(*client, share_path, 404), 404);
  auto file_gone = fetch(picture_address);
  ASSERT_TRUE(file_gone);
  EXPECT_EQ(file_gone->status, 404) << "the file outlived its capture";
}

TEST_P(SharedStorage, TwoProcessesSpendingOneRefreshTokenAtOnceLetExactlyOneWin) {
  start(2);
  // Each round is a new sign-in, since the losing replay withdraws the whole sign-in.
  for (int round = 0; round < 8; ++round) {
    const cloud::Tokens tokens = sign_in(at(0), "race" + std::to_string(round) + "@example.com");
    ASSERT_TRUE(tokens.refresh_token);
    std::atomic<bool> go{false};
    auto spend = [&](ServiceProcess& service) {
      while (!go) std::this_thread::yield();
      return cloud::request_tokens(service.identity_config(),
                                   {{"grant_type", "refresh_token"}, {"refresh_token", *tokens.refresh_token}});
    };
    auto a = std::async(std::launch::async, spend, std::ref(at(0)));
    auto b = std::async(std::launch::async, spend, std::ref(at(1)));
    go = true;
    const auto result_a = a.get();
    const auto result_b = b.get();
    EXPECT_EQ(int{result_a.has_value()} + int{result_b.has_value()}, 1) << "round " << round;
    for (const auto* result : {&result_a, &result_b}) {
      if (!result->has_value()) {
        EXPECT_TRUE(result->error().is_rejected()) << result->error().text;
      }
    }
  }
}

TEST_P(SharedStorage, AProcessCutOffFromNewsOfWithdrawalsStopsAnsweringFromMemory) {
  start(1);
  const cloud::Tokens tokens = sign_in(at(0), "lin@example.com");
  const std::string file = png_file(2000);
  auto started = cloud::start_upload(at(0).service_config(), tokens.access_token,
                                     cloud::Metadata{file.size(), 20, 10, 1'700'000'000'000, std::nullopt});
  ASSERT_TRUE(started.has_value()) << started.error().text;
  ASSERT_TRUE(cloud::send_upload(at(0).service_config(), started->upload, bytes_of(file)).has_value());
  ASSERT_TRUE(cloud::confirm_upload(at(0).service_config(), tokens.access_token, started->id).has_value());
  const std::string share_path = started->url.substr(at(0).base_url().size());
  httplib::Client client(at(0).base_url());
  auto page = client.Get(share_path);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);

  // Withdrawn behind the service's back, so no process hears of it, and the
  // connection it listens on is cut: it must read the database again.
  cloud::testing::run_sql(database_, "DELETE FROM captures");
  cloud::testing::run_sql(database_,
                          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                          "WHERE datname = current_database() AND query LIKE 'LISTEN%'");
  EXPECT_EQ(status_once_settled(client, share_path, 404), 404);
}

TEST(SharedSchema, ADatabaseOfANewerReleaseIsRefusedAndLeftAlone) {
  const std::string database = cloud::testing::fresh_postgres_database();
  cloud::testing::run_sql(database,
                          "CREATE TABLE schema_version (version INTEGER NOT NULL); "
                          "INSERT INTO schema_version VALUES (1), (2), (99)");
  try {
    ServiceProcess refused({"--database", database});
    ADD_FAILURE() << "a service started on a schema it does not know";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
  }
  // Nothing of the newer release's was touched: a started one would have made its tables.
  EXPECT_THROW(cloud::testing::run_sql(database, "SELECT 1 FROM accounts"), std::runtime_error);
}

TEST(SharedSchema, ADatabaseThatCannotBeReachedStopsTheServiceWithTheReason) {
  try {
    ServiceProcess refused({"--database", "host=/nonexistent/zarn user=zarn dbname=zarn"});
    ADD_FAILURE() << "a service started without its database";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot connect to the database"), std::string::npos) << error.what();
  }
}

TEST(SharedBucket, ABucketThatCannotBeReachedConfirmsNothingAndSaysSo) {
  const cloud::testing::TemporaryFolder folder("zarn-bucket");
  auto args = cloud::testing::bucket_options(folder.path());
  // Port 1 on loopback: nothing listens there.
  *(std::find(args.begin(), args.end(), "--s3-endpoint") + 1) = "http://127.0.0.1:1";
  args.insert(args.end(), {"--database", cloud::testing::fresh_postgres_database()});
  ServiceProcess service(args);
  auto tokens = cloud::testing::sign_in(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(tokens.has_value()) << tokens.error();
  auto started = cloud::start_upload(service.service_config(), tokens->access_token,
                                     cloud::Metadata{100, 1, 1, 1'700'000'000'000, std::nullopt});
  ASSERT_TRUE(started.has_value());
  httplib::Client http(service.base_url());
  auto answer =
      http.Put("/v1/captures/" + started->id, {{"Authorization", "Bearer " + tokens->access_token}}, "", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_NE(answer->body.find("storage_unavailable"), std::string::npos) << answer->body;
}

INSTANTIATE_TEST_SUITE_P(Files, SharedStorage, ::testing::Values(Files::SharedFolder, Files::Bucket),
                         [](const auto& param_info) {
                           return param_info.param == Files::Bucket ? "Bucket" : "SharedFolder";
                         });

}  // namespace
}  // namespace zarn::server
