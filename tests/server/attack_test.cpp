// The attacks that were reproduced on zarn-cloud, replayed against a service
// of the test's own on loopback: each with the answer it must get now and a
// ceiling for the service's memory while it lasts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "cloud/identity_client.h"
#include "cloud/service_client.h"
#include "raw_client.h"
#include "service_process.h"
#include "sign_in_helper.h"

// GCC says so with a macro of its own, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZARN_UNDER_ADDRESS_SANITIZER
#define ZARN_UNDER_ADDRESS_SANITIZER 0
#endif

namespace zarn::server {
namespace {

using namespace std::chrono_literals;
using cloud::testing::ServiceProcess;
using nlohmann::json;
using testing::RawConnection;

constexpr const char* client_id = "zarn0desktop0client0000001";
constexpr std::uint64_t MiB = 1u << 20;
const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
const std::string mp4_head(
    "\0\0\0\x20"
    "ftypisom\0\0\0\0",
    16);

std::string file_of(const std::string& head, std::size_t size) {
  std::string bytes = head + std::string(size > head.size() ? size - head.size() : 0, 'z');
  bytes.resize(size);
  return bytes;
}

class UnderAttack : public ::testing::Test {
 protected:
  UnderAttack() : http(service.base_url()) {}

  void SetUp() override {
    auto signed_in = cloud::testing::sign_in(service.identity_config(), "ada@example.com", "correct horse");
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    tokens = *signed_in;
  }

  // A confirmed picture; its share page is what a visitor would ask for.
  std::string shared_page() {
    const std::string png = file_of(png_signature, 64);
    auto started = cloud::start_upload(service.service_config(), tokens.access_token,
                                       cloud::Metadata{.bytes = png.size(), .width = 4, .height = 4});
    EXPECT_TRUE(started.has_value());
    if (!started) return {};
    EXPECT_TRUE(
        cloud::send_upload(service.service_config(), started->upload, std::vector<std::uint8_t>(png.begin(), png.end()))
            .has_value());
    EXPECT_TRUE(cloud::confirm_upload(service.service_config(), tokens.access_token, started->id).has_value());
    return started->url.substr(service.base_url().size());
  }

  std::string raw_get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

  // The slowest of three answers to `path` on fresh connections.
  std::optional<std::chrono::steady_clock::duration> time_to_answer(const std::string& path) {
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 3; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      RawConnection visitor(service.port());
      if (!visitor.send(raw_get(path)) || !visitor.read_answer(5s)) return std::nullopt;
      slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    return slowest;
  }

  // The service's peak memory since the last reset, beyond what it held then.
  // Under AddressSanitizer its shadow memory and the quarantine of freed
  // blocks swamp the figure, so the bounds are checked by the normal build only.
  std::uint64_t peak_growth_mib() const {
#if ZARN_UNDER_ADDRESS_SANITIZER
    return 0;
#endif
    const auto memory = testing::process_memory(service.pid());
    return memory.peak_kib > baseline_kib ? (memory.peak_kib - baseline_kib) / 1024 : 0;
  }
  void start_measuring_memory() {
    testing::reset_peak_memory(service.pid());
    baseline_kib = testing::process_memory(service.pid()).now_kib;
  }

  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + tokens.access_token}}; }

  ServiceProcess service;
  httplib::Client http;
  cloud::Tokens tokens;
  std::uint64_t baseline_kib = 0;
};

// 1 GiB was read into memory when a request carried both framings; now the
// pair is refused from the head, and no body is read beyond its route's limit.
TEST_F(UnderAttack, BodiesAreHeldToTheirLimitWhateverTheirFraming) {
  struct Case {
    const char* name;
    std::string head;
    std::string piece;  // sent again and again after the head
    int status;
    const char* error;
  };
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
  const Case cases[] = {
      {"both framings, no token",
       "POST /v1/captures HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 400,
       "bad_request"},
      {"both framings, encoding first",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", chunk, 400,
       "bad_request"},
      {"chunked alone", "PUT /v1/watermark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 411,
       "length_required"},
      {"a length beyond the route's limit",
       "POST /v1/captures HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n", std::string(0x4000, 'a'), 413,
       "too_large"},
      {"a length beyond the upload limit",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
       "Content-Length: 1073741824\r\n\r\n",
       std::string(0x4000, 'a'), 413, "too_large"},
  };
  for (const Case& c : cases) {
    start_measuring_memory();
    RawConnection attacker(service.port());
    ASSERT_TRUE(attacker.send(c.head)) << c.name;
    attacker.send_until_answered(c.piece, 1024 * MiB);
    auto answer = attacker.read_answer();
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(json::parse(answer->body)["error"], c.error) << c.name;
    EXPECT_NE(answer->head.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(attacker.closed_by_service(10s)) << c.name;
    EXPECT_LT(peak_growth_mib(), 8u) << c.name;
  }
}

// Eight slow connections stopped every answer, and 64 silent ones too. Now
// 200 of each are held open while a visitor asks for a share page.
TEST_F(UnderAttack, ASharePageAnswersWhileSlowAndSilentConnectionsAreHeld) {
  const std::string page = shared_page();
  ASSERT_FALSE(page.empty());
  // What the page takes on this machine as it is now, without the attack: a
  // busy machine (a sanitizer build, other tests beside) stretches both.
  const auto unhindered = time_to_answer(page);
  ASSERT_TRUE(unhindered.has_value());
  start_measuring_memory();
  std::vector<std::unique_ptr<RawConnection>> slow, silent;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConnection>(service.port()));
    silent.push_back(std::make_unique<RawConnection>(service.port()));
    ASSERT_TRUE(slow.back()->connected() && silent.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: x\r\n"));
  }
  // One header line each, a second apart, as the attack did every 3 s.
  for (int line = 0; line < 2; ++line) {
    std::this_thread::sleep_for(1s);
    for (auto& connection : slow) ASSERT_TRUE(connection->send("X-Slow: " + std::to_string(line) + "\r\n"));
  }

  const auto asked = std::chrono::steady_clock::now();
  RawConnection visitor(service.port());
  ASSERT_TRUE(visitor.send(raw_get(page)));
  auto answer = visitor.read_answer(5s);
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("<img"), std::string::npos);
  // A held visitor waits for the heads' deadline (seconds); an answered one
  // about as long as without the attack.
  EXPECT_LT(waited, std::max<std::chrono::steady_clock::duration>(1s, 20 * *unhindered))
      << "unhindered: " << std::chrono::duration_cast<std::chrono::milliseconds>(*unhindered).count() << " ms";

  // The slow ones run out of time: their request has one deadline, however
  // its lines are spread; the silent ones are just closed.
  auto late = slow.front()->read_answer(20s);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->status, 408);
  EXPECT_TRUE(silent.front()->closed_by_service(20s));
  EXPECT_LT(peak_growth_mib(), 16u);
}

// 256 MiB of header lines were taken in; now a head is capped.
TEST_F(UnderAttack, AnOversizedHeadIsRefused) {
  struct Case {
    const char* name;
    std::string start;
    std::string piece;
  };
  const Case cases[] = {
      {"long lines", "GET / HTTP/1.1\r\nHost: x\r\n", "X-Filler: " + std::string(1000, 'a') + "\r\n"},
      {"many short lines", "GET / HTTP/1.1\r\nHost: x\r\n", "A: b\r\n"},
      {"one endless line", "GET /", std::string(4096, 'a')},
  };
  for (const Case& c : cases) {
    start_measuring_memory();
    RawConnection attacker(service.port());
    ASSERT_TRUE(attacker.send(c.start)) << c.name;
    attacker.send_until_answered(c.piece, 256 * MiB);
    auto answer = attacker.read_answer();
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->status, 431) << c.name;
    EXPECT_EQ(json::parse(answer->body)["error"], "head_too_large") << c.name;
    EXPECT_LT(peak_growth_mib(), 4u) << c.name;
  }
}

// 12 MiB of "[" cost 1 GB and 14 s; values after the document were taken
// for nothing.
TEST_F(UnderAttack, HostileJsonIsRefusedBeforeItIsBuilt) {
  struct Case {
    const char* name;
    std::string body;
  };
  std::string many_arrays = "[";
  while (many_arrays.size() < 12 * MiB - 8) many_arrays += "[],";
  many_arrays += "[]]";
  const Case cases[] = {
      {"12 MiB of [", std::string(12 * MiB, '[')},
      {"depth 33", std::string(33, '[') + std::string(33, ']')},
      {"a NUL and more after the object", std::string(R"({"text":"a"})") + std::string(1, '\0') + "garbage"},
      {"millions of empty arrays", many_arrays},
  };
  for (const Case& c : cases) {
    start_measuring_memory();
    auto answer = http.Put("/v1/watermark", bearer(), c.body, "application/json");
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 400) << c.name;
    EXPECT_EQ(json::parse(answer->body)["error"], "invalid_watermark") << c.name;
    // The body itself is gathered (12 MiB at most); nothing is built from it.
    EXPECT_LT(peak_growth_mib(), 24u) << c.name;
  }
  // The watermark is as it was: never stored.
  auto stored = http.Get("/v1/watermark", bearer());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body, R"({"text":"","logo":null,"stamp":null})");
}

// 65 guesses went through in 20 s. Now an account is locked after 5 wrong
// passwords and an address after 20, before any password is hashed.
TEST_F(UnderAttack, GuessingPasswordsIsSlowed) {
  start_measuring_memory();
  auto sign_in = [&](const std::string& email, const std::string& password) {
    return http.Post("/dashboard/sign-in", httplib::Params{{"email", email}, {"password", password}});
  };
  for (int guess = 1; guess <= 6; ++guess) {
    auto answer = sign_in("ada@example.com", "guess number " + std::to_string(guess));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401) << guess;
  }
  // Locked now, even for the right password, and told for how long.
  auto locked = sign_in("ada@example.com", "correct horse");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429);
  ASSERT_TRUE(locked->has_header("Retry-After"));
  const int retry_after = std::stoi(locked->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, 5);
  EXPECT_NE(locked->body.find("Too many attempts."), std::string::npos);

  // Other accounts from the same address: 14 more failures make 20.
  for (const char* email : {"bob@example.com", "cy@example.com", "dee@example.com"}) {
    ASSERT_EQ(sign_in(email, "first password")->status, 303) << email;  // creates the account
  }
  const std::pair<const char*, int> failures[] = {
      {"bob@example.com", 5}, {"cy@example.com", 5}, {"dee@example.com", 4}};
  for (const auto& [email, count] : failures) {
    for (int i = 0; i < count; ++i) EXPECT_EQ(sign_in(email, "wrong password")->status, 401) << email;
  }
  // The 21st failure of the address locks it for everyone there.
  EXPECT_EQ(sign_in("dee@example.com", "wrong password")->status, 401);
  auto address_locked = sign_in("fay@example.com", "a brand new password");
  ASSERT_TRUE(address_locked);
  EXPECT_EQ(address_locked->status, 429);

  // The sign-in page of the app is locked the same way.
  const std::string authorize =
      cloud::authorize_url(service.identity_config(), "st", cloud::code_challenge_s256(std::string(64, 'v')));
  auto from_app = cloud::testing::browser_sign_in(authorize, "bob@example.com", "first password");
  ASSERT_FALSE(from_app.has_value());
  EXPECT_NE(from_app.error().find("429"), std::string::npos) << from_app.error();
  // One password hashed at a time here, with its 32 MiB.
  EXPECT_LT(peak_growth_mib(), 48u);
}

// A replayed refresh token was refused while the sign-in it had been rotated
// into lived on; now the whole sign-in is withdrawn.
TEST_F(UnderAttack, AReplayedRefreshTokenWithdrawsTheWholeSignIn) {
  const std::string stolen = *tokens.refresh_token;
  auto rotated =
      cloud::request_tokens(service.identity_config(), {{"grant_type", "refresh_token"}, {"refresh_token", stolen}});
  ASSERT_TRUE(rotated.has_value()) << rotated.error().text;
  ASSERT_EQ(http.Get("/v1/watermark", {{"Authorization", "Bearer " + rotated->access_token}})->status, 200);

  start_measuring_memory();
  auto replayed =
      cloud::request_tokens(service.identity_config(), {{"grant_type", "refresh_token"}, {"refresh_token", stolen}});
  ASSERT_FALSE(replayed.has_value());
  EXPECT_TRUE(replayed.error().is_rejected());
  EXPECT_EQ(replayed.error().oauth_error, "invalid_grant");

  // Everything of that sign-in: the first access token, the rotated pair.
  EXPECT_EQ(http.Get("/v1/watermark", bearer())->status, 401);
  EXPECT_EQ(http.Get("/v1/watermark", {{"Authorization", "Bearer " + rotated->access_token}})->status, 401);
  auto next = cloud::request_tokens(service.identity_config(),
                                    {{"grant_type", "refresh_token"}, {"refresh_token", *rotated->refresh_token}});
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().is_rejected());
  // Another sign-in of the same account is not touched.
  auto other = cloud::testing::sign_in(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(http.Get("/v1/watermark", {{"Authorization", "Bearer " + other->access_token}})->status, 200);
  // The second sign-in hashed a password with 32 MiB.
  EXPECT_LT(peak_growth_mib(), 48u);
}

// An HTML page uploaded as image/png was kept and served; now a file's first
// bytes must match its type before anything of it is kept.
TEST_F(UnderAttack, AFileMustBeWhatItsTypeSays) {
  struct Case {
    const char* name;
    bool video;
    std::string file;
    int status;
  };
  const Case cases[] = {
      {"a page as a picture", false, "<!doctype html><script>alert(document.cookie)</script>", 415},
      {"a picture", false, file_of(png_signature, 300), 204},
      {"a PNG signature off by one byte", false, file_of("\x89PNG\r\n\x1a\x0b", 300), 415},
      {"three bytes, all of them the signature's", false, png_signature.substr(0, 3), 204},
      {"a video", true, file_of(mp4_head, 5000), 204},
      {"a picture as a video", true, file_of(png_signature, 5000), 415},
      {"an ftyp box too small to hold a brand", true,
       file_of(std::string("\0\0\0\x08"
                           "ftyp",
                           8),
               5000),
       415},
      {"a page as a video", true, "<html><body>not a video</body></html>", 415},
  };
  start_measuring_memory();
  int stored = 0;
  for (const Case& c : cases) {
    cloud::Metadata metadata{.bytes = c.file.size(), .width = 1, .height = 1};
    if (c.video) metadata.duration_ms = 1000;
    auto started = cloud::start_upload(service.service_config(), tokens.access_token, metadata);
    ASSERT_TRUE(started.has_value()) << c.name;
    httplib::MultipartFormDataItems items;
    for (const auto& [name, value] : started->upload.fields) items.push_back({name, value, "", ""});
    items.push_back({"file", c.file, "capture", c.video ? "video/mp4" : "image/png"});
    auto answer = http.Post("/upload", items);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    if (c.status == 204) ++stored;
    if (c.status == 415) {
      EXPECT_EQ(json::parse(answer->body)["error"], "wrong_type") << c.name;
    }
    // Confirming works exactly when the file was kept.
    EXPECT_EQ(http.Put("/v1/captures/" + started->id, bearer(), "", "text/plain")->status, c.status == 204 ? 204 : 409)
        << c.name;
  }
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(service.data_folder() / "files")) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, stored);
  EXPECT_LT(peak_growth_mib(), 8u);
}

// 200 concurrent clients saw failed requests on share pages; now none may fail.
TEST_F(UnderAttack, TwoHundredClientsAtOnceAllGetTheirPages) {
  const std::string page = shared_page();
  ASSERT_FALSE(page.empty());
  start_measuring_memory();
  constexpr int clients = 200;
  constexpr int requests_each = 10;
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      RawConnection client(service.port());
      for (int r = 0; r < requests_each; ++r) {
        auto answer = client.connected() && client.send(raw_get(page)) ? client.read_answer(30s) : std::nullopt;
        (answer && answer->status == 200 ? answered : failed)++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load(), clients * requests_each);
  EXPECT_LT(peak_growth_mib(), 32u);
}

}  // namespace
}  // namespace zarn::server
