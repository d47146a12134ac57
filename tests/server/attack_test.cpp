// The attacks that were reproduced on zarn-cloud, replayed against a service
// of the test's own on loopback: each with the answer it must get now and a
// ceiling for the service's memory while it lasts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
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

// The sentence a refused form's page shows, or empty.
std::string problem_of(const std::string& page) {
  std::smatch problem;
  return std::regex_search(page, problem, std::regex("class=\"problem\"[^>]*>([^<]*)<")) ? problem[1].str() : "";
}

// Whether the answer signs the browser in.
bool sets_session(const httplib::Response& answer) {
  return answer.get_header_value("Set-Cookie").starts_with("zarn_session=") &&
         !answer.get_header_value("Set-Cookie").starts_with("zarn_session=;");
}

class UnderAttack : public ::testing::Test {
 protected:
  // With the slots of a service whose descriptors are few, where the attacks were measured.
  UnderAttack() : service({"--max-connections", "4096"}), http(service.base_url()) {}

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

  // A visitor's answer for `path` on a fresh connection, and how long it took.
  std::pair<std::optional<testing::RawAnswer>, std::chrono::steady_clock::duration> visit(const std::string& path) {
    const auto asked = std::chrono::steady_clock::now();
    RawConnection visitor(service.port());
    if (!visitor.send(raw_get(path))) return {std::nullopt, {}};
    auto answer = visitor.read_answer(5s);
    return {std::move(answer), std::chrono::steady_clock::now() - asked};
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

  // The form of the page at `page` (a path), filled in and posted as a
  // browser would (with the page's cookie), plus the headers.
  httplib::Result post_page_form(const std::string& page, const httplib::Params& fields,
                                 const httplib::Headers& headers = {}) {
    auto form = cloud::testing::open_form(service.base_url() + page);
    EXPECT_TRUE(form.has_value()) << page << ": " << form.error();
    if (!form) return httplib::Result{nullptr, httplib::Error::Unknown};
    return cloud::testing::send_form(service.base_url(), *form, fields, headers);
  }

  // The address the app opens for a sign-in, as a path.
  std::string authorize_path() const {
    const std::string url =
        cloud::authorize_url(service.identity_config(), "st", cloud::code_challenge_s256(std::string(64, 'v')));
    return url.substr(service.base_url().size());
  }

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
  // From addresses of their own, as a botnet's would be: one address may hold only so many.
  for (std::size_t i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConnection>(service.port(), testing::loopback_address(i)));
    silent.push_back(std::make_unique<RawConnection>(service.port(), testing::loopback_address(200 + i)));
    ASSERT_TRUE(slow.back()->connected() && silent.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: x\r\n"));
  }
  // One header line each, a second apart, as the attack did every 3 s.
  for (int line = 0; line < 2; ++line) {
    std::this_thread::sleep_for(1s);
    for (auto& connection : slow) ASSERT_TRUE(connection->send("X-Slow: " + std::to_string(line) + "\r\n"));
  }

  const auto [answer, waited] = visit(page);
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

// 4105 silent upload heads announcing 256 MiB held every connection slot for
// over an hour (their deadline came from the length they announced), and
// 22 silent watermark heads without a token took the whole 256 MiB budget
// (each set its length aside before the token was checked). Now a body gets
// time only as its bytes come, room only as they arrive and only after its
// token is checked, the connection idle longest makes room for a new one,
// and one address may hold 256 connections.
TEST_F(UnderAttack, SilentHeadsOfBigBodiesHoldNeitherSlotsNorMemory) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GT(files.rlim_cur, 5000u) << "the test needs descriptors for 4300 connections";
  const std::string page = shared_page();
  ASSERT_FALSE(page.empty());
  const auto unhindered = time_to_answer(page);
  ASSERT_TRUE(unhindered.has_value());
  start_measuring_memory();

  const std::string upload_head =
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 268435456\r\n\r\n";
  const std::string watermark_head = "PUT /v1/watermark HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                     tokens.access_token +
                                     "\r\nContent-Type: application/json\r\nContent-Length: 12582912\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (std::size_t i = 0; i < 4300; ++i) {
    silent.push_back(std::make_unique<RawConnection>(service.port(), testing::loopback_address(i)));
    ASSERT_TRUE(silent.back()->connected()) << i;
    ASSERT_TRUE(silent.back()->send(i % 2 == 0 ? upload_head : watermark_head)) << i;
  }
  const auto sent = std::chrono::steady_clock::now();
  // Without a token, a watermark head is answered at once and its body never read.
  RawConnection tokenless(service.port(), testing::loopback_address(4300));
  ASSERT_TRUE(tokenless.send("PUT /v1/watermark HTTP/1.1\r\nHost: x\r\nContent-Length: 12582912\r\n\r\n"));
  auto refused = tokenless.read_answer(2s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);

  const auto [answer, waited] = visit(page);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_LT(waited, std::max<std::chrono::steady_clock::duration>(1s, 20 * *unhindered))
      << "unhindered: " << std::chrono::duration_cast<std::chrono::milliseconds>(*unhindered).count() << " ms";
  // An owner's small watermark still finds room.
  auto saved = http.Put("/v1/watermark", bearer(), R"({"text":"mine"})", "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 204);
  EXPECT_LT(peak_growth_mib(), 64u);

  // One address: past its 256 connections, its new ones are closed at once.
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 260; ++i) crowd.push_back(std::make_unique<RawConnection>(service.port(), "127.2.0.1"));
  EXPECT_TRUE(crowd.back()->closed_by_service(2s));
  EXPECT_FALSE(crowd.front()->closed_by_service(100ms));

  // A silent body has the time of one window, not that of its announced length.
  auto late = silent.back()->read_answer(15s);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 14s);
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

// 65 guesses went through in 20 s. Now an account is locked for the address
// that guessed after 5 wrong passwords and an address after 20, before any
// password is hashed.
TEST_F(UnderAttack, GuessingPasswordsIsSlowed) {
  start_measuring_memory();
  auto sign_in = [&](const std::string& email, const std::string& password) {
    return post_page_form("/dashboard", {{"email", email}, {"password", password}});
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

// Seven wrong guesses from seven addresses locked the owner out for everyone,
// and one guess every 15 minutes kept it locked. Now a lock holds only the
// address that guessed (at that account, or at many); many addresses at one
// account only make every answer for it wait, the right password's too.
TEST(UnderAttackFromManyAddresses, AGuesserCannotLockTheOwnerOut) {
  // The test stands in for the TLS proxy, so that it can speak for many addresses.
  ServiceProcess service({"--trusted-proxy", "127.0.0.1"});
  auto sign_in = [&](const std::string& address, const std::string& email, const std::string& password) {
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard");
    EXPECT_TRUE(form.has_value()) << form.error();
    const auto asked = std::chrono::steady_clock::now();
    auto answer = cloud::testing::send_form(service.base_url(), form.value_or(cloud::testing::PageForm{}),
                                            {{"email", email}, {"password", password}},
                                            {{"X-Forwarded-For", "203.0.113.9, " + address}});
    const auto took = std::chrono::steady_clock::now() - asked;
    return std::pair{answer ? answer->status : 0, took};
  };
  ASSERT_EQ(sign_in("192.0.2.1", "ada@example.com", "correct horse").first, 303);  // creates the accounts
  ASSERT_EQ(sign_in("192.0.2.1", "bob@example.com", "correct horse").first, 303);
  const auto [status, baseline] = sign_in("192.0.2.2", "ada@example.com", "correct horse");
  ASSERT_EQ(status, 303);

  // One guesser at one address: locked there, with the wait it is told, and there only.
  for (int guess = 1; guess <= 6; ++guess) {
    EXPECT_EQ(sign_in("198.51.100.1", "bob@example.com", "guess number " + std::to_string(guess)).first, 401) << guess;
  }
  {
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard");
    ASSERT_TRUE(form.has_value());
    auto locked = cloud::testing::send_form(service.base_url(), *form,
                                            {{"email", "bob@example.com"}, {"password", "correct horse"}},
                                            {{"X-Forwarded-For", "198.51.100.1"}});
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    const int retry_after = locked->has_header("Retry-After") ? std::stoi(locked->get_header_value("Retry-After")) : 0;
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 5);
  }
  EXPECT_EQ(sign_in("192.0.2.3", "bob@example.com", "correct horse").first, 303);

  // Seven addresses, one wrong guess each: past five, the answers for the
  // account wait, a right password's as long as a wrong one's, and a right
  // password from an address that made no wrong guess still signs in.
  std::chrono::steady_clock::duration seventh{};
  for (int guesser = 1; guesser <= 7; ++guesser) {
    const auto [answer, took] = sign_in("198.51.100." + std::to_string(10 + guesser), "ada@example.com",
                                        "guess number " + std::to_string(guesser));
    EXPECT_EQ(answer, 401) << guesser;
    if (guesser == 7) seventh = took;
  }
  const auto [owner, owner_took] = sign_in("192.0.2.4", "ada@example.com", "correct horse");
  EXPECT_EQ(owner, 303);
  // Held 1 s and 2 s; a password takes the same to check as the baseline's.
  EXPECT_GT(seventh, baseline + 500ms);
  EXPECT_GT(owner_took, baseline + 1500ms);
}

// 64 connections creating accounts took the two sign-in workers with their
// password hashes: a member's sign-in went from 0.15 s to 5–6 s, and one
// address made 334 accounts in 20 s. Now creations are rate-limited per
// address (an IPv6 /64 as one) and overall, and hashed one at a time, the
// rest answered 429 at once: the other worker stays the members'.
TEST(UnderAttackBySignUps, AFloodOfNewAccountsNeitherStarvesSignInsNorMakesManyAccounts) {
  // The test stands in for the TLS proxy, so that it can speak for many
  // addresses; the rates are the service's defaults.
  ServiceProcess service(
      {"--trusted-proxy", "127.0.0.1", "--sign-up-rate-per-address", "3/6", "--sign-up-rate", "30/600"});
  const std::string member_address = "192.0.2.200";
  auto sign_in = [&](const std::string& address, const std::string& email) {
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard");
    if (!form) return std::pair{0, std::string()};
    auto answer = cloud::testing::send_form(
        service.base_url(), *form, {{"email", email}, {"password", "correct horse"}}, {{"X-Forwarded-For", address}});
    if (!answer) return std::pair{0, std::string()};
    return std::pair{answer->status, answer->get_header_value("Retry-After")};
  };
  ASSERT_EQ(sign_in(member_address, "ada@example.com").first, 303);
  testing::reset_peak_memory(service.pid());
  const auto baseline_kib = testing::process_memory(service.pid()).now_kib;

  // 48 IPv4 addresses, and 16 connections on random addresses of one IPv6 /64.
  constexpr int connections = 64;
  constexpr int ipv4_connections = 48;
  std::atomic<bool> stop{false};
  std::vector<int> created(connections, 0);
  std::atomic<int> refused{0};
  std::atomic<int> refused_without_wait{0};
  std::vector<std::thread> flood;
  for (int c = 0; c < connections; ++c) {
    flood.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c));
      for (int n = 0; !stop.load(); ++n) {
        char v6[64];
        auto part = [&] { return static_cast<unsigned>(random() & 0xffff); };
        std::snprintf(v6, sizeof v6, "2001:db8:5:6:%x:%x:%x:%x", part(), part(), part(), part());
        const std::string address = c < ipv4_connections ? "198.51.100." + std::to_string(c) : std::string(v6);
        const auto [status, retry_after] =
            sign_in(address, "flood-" + std::to_string(c) + "-" + std::to_string(n) + "@example.com");
        if (status == 303) ++created[static_cast<std::size_t>(c)];
        if (status == 429) {
          ++refused;
          if (retry_after.empty()) ++refused_without_wait;
        }
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  std::vector<double> member_seconds;
  for (int i = 0; i < 9; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(sign_in(member_address, "ada@example.com").first, 303) << i;
    member_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  }
  stop = true;
  for (auto& thread : flood) thread.join();

  std::sort(member_seconds.begin(), member_seconds.end());
  EXPECT_LT(member_seconds[member_seconds.size() / 2], 1.0) << "slowest " << member_seconds.back() << " s";
  int ipv6_block = 0;
  int total = 0;
  for (int c = 0; c < connections; ++c) {
    const int made = created[static_cast<std::size_t>(c)];
    total += made;
    if (c < ipv4_connections) {
      EXPECT_LE(made, 3) << "198.51.100." << c;
    } else {
      ipv6_block += made;
    }
  }
  EXPECT_LE(ipv6_block, 3);
  // 30 at once overall, then 10 a minute (the member's account took one).
  EXPECT_LE(total, 31);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(refused_without_wait.load(), 0);
  // One new password hashed at a time and the member's checked beside it, 32 MiB each.
  if (!ZARN_UNDER_ADDRESS_SANITIZER) {
    const auto peak_kib = testing::process_memory(service.pid()).peak_kib;
    EXPECT_LT(peak_kib > baseline_kib ? (peak_kib - baseline_kib) / 1024 : 0, 112u);
  }
}

// One free account opened 2000 upload slots of 256 MiB in 2.5 s and kept
// 320 MiB of unconfirmed files. Now an account has at most 20 uploads under
// way and 1 GiB of them (the defaults), and is told why when it asks for more.
TEST_F(UnderAttack, OneAccountCannotTakeEveryUploadSlot) {
  struct Case {
    const char* email;
    std::uint64_t bytes;  // of each of 100 starts
    int accepted;
    const char* refusal;
  };
  const Case cases[] = {{"ada@example.com", 1024, 20, "too_many_uploads"},
                        {"bob@example.com", 256 * MiB, 4, "uploads_too_large"}};
  for (const Case& c : cases) {
    auto account = cloud::testing::sign_in(service.identity_config(), c.email, "correct horse");
    ASSERT_TRUE(account.has_value());
    const httplib::Headers authorization = {{"Authorization", "Bearer " + account->access_token}};
    const std::string metadata = json{{"bytes", c.bytes}, {"height", 1}, {"takenAt", 0}, {"width", 1}}.dump();
    int accepted = 0;
    for (int i = 0; i < 100; ++i) {
      auto answer = http.Post("/v1/captures", authorization, metadata, "application/json");
      ASSERT_TRUE(answer);
      if (answer->status == 201) {
        ++accepted;
        continue;
      }
      EXPECT_EQ(answer->status, 429) << c.email;
      EXPECT_EQ(json::parse(answer->body, nullptr, false).value("error", ""), c.refusal) << c.email;
    }
    EXPECT_EQ(accepted, c.accepted) << c.email;
  }
  // Others still share: a third account's picture goes online.
  auto cy = cloud::testing::sign_in(service.identity_config(), "cy@example.com", "correct horse");
  ASSERT_TRUE(cy.has_value());
  tokens = *cy;
  EXPECT_FALSE(shared_page().empty());
}

// A sign-in form posted from another site signed the browser in to the
// other site's account. Now the forms carry a token equal to a cookie of the
// browser, and a post that names another Origin is refused.
TEST_F(UnderAttack, AFormFromAnotherSiteIsRefused) {
  enum class Token { Page, None, Another };
  struct Case {
    const char* name;
    std::string origin;  // empty: none sent
    Token token;
    int status;
  };
  const Case cases[] = {
      {"from another site", "http://evil.example", Token::Page, 403},
      {"from a page without an origin", "null", Token::Page, 403},
      {"from another port of the service's host", "http://127.0.0.1:1", Token::Page, 403},
      {"without the token", "", Token::None, 403},
      {"with another browser's token", "", Token::Another, 403},
      {"from the service's own page", service.base_url(), Token::Page, 303},
      {"from a browser that names no origin", "", Token::Page, 303},
  };
  const std::string pages[] = {authorize_path(), "/dashboard"};
  int account = 0;
  for (const std::string& page : pages) {
    for (const Case& c : cases) {
      const std::string what = page.substr(0, 17) + " " + c.name;
      auto form = cloud::testing::open_form(service.base_url() + page);
      ASSERT_TRUE(form.has_value()) << what << ": " << form.error();
      if (c.token == Token::None) {
        form->headers.clear();
        std::erase_if(form->fields, [](const auto& field) { return field.first == "form_token"; });
      } else if (c.token == Token::Another) {
        auto other = cloud::testing::open_form(service.base_url() + page);
        ASSERT_TRUE(other.has_value()) << what;
        form->headers = other->headers;
      }
      httplib::Headers headers;
      if (!c.origin.empty()) headers.emplace("Origin", c.origin);
      // A new address each time: signing up is the same form.
      const std::string email = "visitor" + std::to_string(++account) + "@example.com";
      auto answer = cloud::testing::send_form(
          service.base_url(), *form, {{"email", email}, {"password", "chosen by the attacker"}, {"action", "sign-in"}},
          headers);
      ASSERT_TRUE(answer) << what;
      EXPECT_EQ(answer->status, c.status) << what;
      EXPECT_EQ(sets_session(*answer), c.status == 303) << what;
      if (c.status == 303) continue;
      EXPECT_TRUE(answer->get_header_value("Content-Type").starts_with("text/html")) << what;
      EXPECT_FALSE(answer->has_header("Location")) << what;
      // No account was made with the attacker's password.
      EXPECT_EQ(post_page_form("/dashboard", {{"email", email}, {"password", "the owner's own choice"}})->status, 303)
          << what;
    }
  }

  // Signing out of the dashboard is a form too.
  auto signed_in = post_page_form("/dashboard", {{"email", "ada@example.com"}, {"password", "correct horse"}});
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 303);
  const std::string session = signed_in->get_header_value("Set-Cookie");
  const httplib::Headers with_session = {{"Cookie", session.substr(0, session.find(';'))}};
  auto sign_out = cloud::testing::open_form(service.base_url() + "/dashboard", with_session);
  ASSERT_TRUE(sign_out.has_value()) << sign_out.error();
  ASSERT_EQ(sign_out->action, "/dashboard/sign-out");
  auto foreign = cloud::testing::send_form(service.base_url(), *sign_out, {}, {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_NE(http.Get("/dashboard", with_session)->body.find("Signed in as"), std::string::npos);
  auto own = cloud::testing::send_form(service.base_url(), *sign_out, {});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 303);
  EXPECT_EQ(http.Get("/dashboard", with_session)->body.find("Signed in as"), std::string::npos);
}

// A password or a code in the address of a POST was read as a form field, and
// so ended up in the logs of every proxy on the way. Now a POST's fields come
// from its body alone.
TEST_F(UnderAttack, FieldsInThePostAddressAreNotRead) {
  auto code = cloud::testing::sign_in_code(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(code.has_value()) << code.error();
  const std::string query = authorize_path().substr(authorize_path().find('?') + 1);
  const std::string secrets = "email=ada%40example.com&password=correct+horse";
  auto page_form = [&](const std::string& page) {
    auto form = cloud::testing::open_form(service.base_url() + page);
    EXPECT_TRUE(form.has_value()) << page;
    return form.value_or(cloud::testing::PageForm{});
  };
  auto only_token = [](cloud::testing::PageForm form) {
    std::erase_if(form.fields, [](const auto& field) { return field.first != "form_token"; });
    return form;
  };
  struct Case {
    const char* name;
    std::string target;
    cloud::testing::PageForm form;  // what the body carries
    int status;
  };
  const std::string code_grant =
      "client_id=" + std::string(client_id) + "&grant_type=authorization_code&code=" + code->code +
      "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&code_verifier=" + code->verifier;
  const Case cases[] = {
      {"the password of the app's sign-in page", "/oauth2/authorize?" + secrets, page_form(authorize_path()), 401},
      {"the whole app's sign-in", "/oauth2/authorize?" + query + "&" + secrets, only_token(page_form(authorize_path())),
       400},
      {"the password of the dashboard", "/dashboard/sign-in?" + secrets, page_form("/dashboard"), 401},
      {"a code and its verifier", "/oauth2/token?" + code_grant, {}, 401},
      {"a refresh token",
       "/oauth2/token?client_id=" + std::string(client_id) +
           "&grant_type=refresh_token&refresh_token=" + *tokens.refresh_token,
       {},
       401},
      {"a token to revoke",
       "/oauth2/revoke?client_id=" + std::string(client_id) + "&token=" + tokens.access_token,
       {},
       401},
  };
  for (const Case& c : cases) {
    cloud::testing::PageForm form = c.form;
    form.action = c.target;
    auto answer = cloud::testing::send_form(service.base_url(), form, {{"action", "sign-in"}});
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_FALSE(sets_session(*answer)) << c.name;
  }
  // Nothing was spent or withdrawn: the same code, in the body, still works once.
  httplib::Params exchange = {{"client_id", client_id},
                              {"grant_type", "authorization_code"},
                              {"code", code->code},
                              {"redirect_uri", "http://localhost:47821/callback"},
                              {"code_verifier", code->verifier}};
  EXPECT_EQ(http.Post("/oauth2/token", exchange)->status, 200);
  EXPECT_EQ(http.Get("/v1/watermark", bearer())->status, 200);
}

// A too-short password was answered "does not match this e-mail address" for
// an account and "choose at least 8 characters" for an unknown address, so
// anyone could learn who has an account. Now both get the same answer, and
// the same again when a lock would have told them apart.
TEST_F(UnderAttack, AnAccountDoesNotShowThroughItsRefusals) {
  const std::string passwords[] = {"", "short", "1234567", std::string(1025, 'p')};
  for (int round = 1; round <= 7; ++round) {
    for (const std::string& password : passwords) {
      const std::string what = "round " + std::to_string(round) + ", " + std::to_string(password.size()) + " bytes";
      auto known = post_page_form("/dashboard", {{"email", "ada@example.com"}, {"password", password}});
      auto unknown = post_page_form("/dashboard", {{"email", "nobody@example.com"}, {"password", password}});
      ASSERT_TRUE(known && unknown) << what;
      EXPECT_EQ(known->status, unknown->status) << what;
      EXPECT_NE(problem_of(known->body), "") << what;
      EXPECT_EQ(problem_of(known->body), problem_of(unknown->body)) << what;
    }
  }
  // Neither left a trace: the owner signs in, and the new address signs up.
  EXPECT_EQ(post_page_form("/dashboard", {{"email", "ada@example.com"}, {"password", "correct horse"}})->status, 303);
  EXPECT_EQ(post_page_form("/dashboard", {{"email", "nobody@example.com"}, {"password", "a first password"}})->status,
            303);
  EXPECT_EQ(post_page_form("/dashboard", {{"email", "nobody@example.com"}, {"password", "a first password"}})->status,
            303);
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
