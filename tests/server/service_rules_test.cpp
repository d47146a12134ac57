// zarn-cloud's own rules, spoken to over plain HTTP: the sign-in page, the
// token endpoint, who may touch which capture, upload policies and bad input.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <span>
#include <thread>

#include "base/crypto.h"
#include "cloud/identity_client.h"
#include "cloud/service_client.h"
#include "raw_client.h"
#include "service_clock.h"
#include "service_process.h"
#include "sign_in_helper.h"

namespace zarn::server {
namespace {

using namespace std::chrono_literals;
using cloud::testing::ServiceProcess;
using nlohmann::json;
using testing::RawConnection;

constexpr const char* client_id = "zarn0desktop0client0000001";
constexpr const char* redirect = "http://localhost:47821/callback";

std::string base64url_decode(std::string_view text) { return zarn::server::base64url_decode(text).value_or(""); }

// A file of `size` bytes that opens like a PNG, as the service requires of image/png.
std::string png_file(size_t size) {
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size > 8 ? size - 8 : 0, 'x');
  bytes.resize(size);
  return bytes;
}

// A file of `size` bytes that opens like an MP4, as the service requires of video/mp4.
std::string mp4_file(size_t size) {
  std::string bytes = std::string(
                          "\0\0\0\x20"
                          "ftypisom\0\0\0\0",
                          16) +
                      std::string(size > 16 ? size - 16 : 0, 'm');
  bytes.resize(size);
  return bytes;
}

// A page a browser would run, padded to `size` bytes.
std::string html_file(size_t size) {
  std::string bytes = "<!doctype html><script>alert(document.cookie)</script>";
  bytes.resize(size, ' ');
  return bytes;
}

// The values of a header in a raw answer head, its name in any case.
std::vector<std::string> header_values(std::string_view head, std::string_view name) {
  std::vector<std::string> values;
  for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end == std::string_view::npos ? end : end - at - 2);
    const size_t colon = line.find(':');
    const std::string_view key = line.substr(0, colon);
    if (colon != std::string_view::npos && key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      values.emplace_back(value);
    }
    at = end;
  }
  return values;
}

size_t files_stored(const ServiceProcess& service) {
  size_t count = 0;
  const auto root = service.data_folder() / "files";
  // A service whose files live in a bucket has no files folder.
  if (!std::filesystem::exists(root)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

class ServiceRules : public ::testing::Test {
 protected:
  explicit ServiceRules(std::vector<std::string> args = {}) : service(std::move(args)), http(service.base_url()) {
    http.set_url_encode(false);
  }

  cloud::Tokens sign_in(const std::string& email = "ada@example.com") {
    auto tokens = cloud::testing::sign_in(service.identity_config(), email, "correct horse");
    EXPECT_TRUE(tokens.has_value()) << tokens.error();
    return tokens.value_or(cloud::Tokens{});
  }

  httplib::Result token_request(httplib::Params params) { return http.Post("/oauth2/token", params); }

  httplib::Result code_exchange(const std::string& code, const std::string& verifier,
                                const std::string& redirect_uri = redirect) {
    return token_request({{"client_id", client_id},
                          {"grant_type", "authorization_code"},
                          {"code", code},
                          {"redirect_uri", redirect_uri},
                          {"code_verifier", verifier}});
  }

  httplib::Result authorize(const std::string& query) { return http.Get("/oauth2/authorize?" + query); }

  httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // Posts a multipart upload of `file` to the target with the given fields.
  httplib::Result upload(const cloud::UploadFields& fields, const std::string& file, const std::string& type) {
    httplib::MultipartFormDataItems items;
    for (const auto& [name, value] : fields) items.push_back({name, value, "", ""});
    items.push_back({"file", file, "capture", type});
    return http.Post("/upload", items);
  }

  // Sends the file where the service said, as the desktop program does: to
  // the service's own /upload, or to the bucket.
  bool send(const cloud::Upload& target, const std::string& file) {
    auto sent = cloud::send_upload(service.service_config(), target,
                                   std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().text);
    return sent.has_value();
  }

  // The picture as a browser gets it, following a redirect to the bucket.
  std::string picture_of(const cloud::Started& started) {
    httplib::Client browser(service.base_url());
    browser.set_follow_location(true);
    auto answer = browser.Get(started.image_url.substr(service.base_url().size()));
    return answer && answer->status == 200 ? answer->body : "";
  }

  // Posts the form as a browser would to wherever the target is (the
  // service's own /upload, or the bucket), the file typed as the form says.
  static httplib::Result post_form(const cloud::Upload& target, const std::string& file) {
    const size_t path_at = target.url.find('/', target.url.find("://") + 3);
    httplib::Client to(target.url.substr(0, path_at));
    httplib::MultipartFormDataItems items;
    for (const auto& [name, value] : target.fields) items.push_back({name, value, "", ""});
    items.push_back({"file", file, "capture", target.fields.at("Content-Type")});
    return to.Post(target.url.substr(path_at), items);
  }

  httplib::Result confirm(const std::string& token, const cloud::Started& started) {
    return http.Put("/v1/captures/" + started.id, bearer(token), "", "text/plain");
  }

  // A share file as a browser gets it: what the service's own answer says of
  // sniffing, and the file itself, from the bucket when it redirects there.
  struct Served {
    std::string nosniff;
    int status = 0;
    std::string type;
    std::string body;
  };
  Served served(const std::string& url) {
    auto first = http.Get(url.substr(url.find("/s/")));
    if (!first) return {};
    Served out{first->get_header_value("X-Content-Type-Options"), first->status,
               first->get_header_value("Content-Type"), first->body};
    if (first->status == 302) {
      const std::string location = first->get_header_value("Location");
      const size_t path_at = location.find('/', location.find("://") + 3);
      auto last = httplib::Client(location.substr(0, path_at)).Get(location.substr(path_at));
      if (!last) return {};
      out = Served{out.nosniff, last->status, last->get_header_value("Content-Type"), last->body};
    }
    return out;
  }

  cloud::Started start(const std::string& token, const cloud::Metadata& metadata) {
    auto started = cloud::start_upload(service.service_config(), token, metadata);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().text);
    return started.value_or(cloud::Started{});
  }

  ServiceProcess service;
  httplib::Client http;
};

std::string authorize_query(const std::string& challenge, const std::string& extra = "") {
  return "response_type=code&client_id=" + std::string(client_id) +
         "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&scope=openid+email&state=s1&code_challenge=" +
         challenge + "&code_challenge_method=S256" + extra;
}

const std::string challenge = cloud::code_challenge_s256(std::string(64, 'v'));

TEST(ServiceStart, APortAnotherServiceListensOnIsRefused) {
  ServiceProcess first;
  // Sharing the port would split the traffic between two services with different accounts.
  EXPECT_THROW(ServiceProcess({"--listen", "127.0.0.1:" + std::to_string(first.port())}), std::runtime_error);
}

TEST_F(ServiceRules, SignInPageOnlyForTheKnownClientAndAddress) {
  auto page = authorize(authorize_query(challenge));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"email\""), std::string::npos);
  EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");

  auto wrong_client = authorize(
      "response_type=code&client_id=someoneelse0000000000000000&redirect_uri=http%3A%2F%2F"
      "localhost%3A47821%2Fcallback&state=s&code_challenge=" +
      challenge + "&code_challenge_method=S256");
  ASSERT_TRUE(wrong_client);
  EXPECT_EQ(wrong_client->status, 400);
  EXPECT_FALSE(wrong_client->has_header("Location"));

  for (const char* address : {"http%3A%2F%2Fevil.example%2Fcallback", "http%3A%2F%2Flocalhost%3A47821%2Fcallback%2F",
                              "http%3A%2F%2F127.0.0.1%3A47821%2Fcallback"}) {
    auto wrong_redirect =
        authorize("response_type=code&client_id=" + std::string(client_id) + "&redirect_uri=" + address +
                  "&code_challenge=" + challenge + "&code_challenge_method=S256");
    ASSERT_TRUE(wrong_redirect);
    EXPECT_EQ(wrong_redirect->status, 400) << address;
    EXPECT_FALSE(wrong_redirect->has_header("Location")) << address;
  }
}

TEST_F(ServiceRules, SignInNeedsPkceWithS256) {
  const std::pair<std::string, std::string> cases[] = {
      {"response_type=code&client_id=" + std::string(client_id) +
           "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&state=s1",
       "invalid_request"},
      {"response_type=code&client_id=" + std::string(client_id) +
           "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&state=s1&code_challenge=" + std::string(64, 'v') +
           "&code_challenge_method=plain",
       "invalid_request"},
      {"response_type=token&client_id=" + std::string(client_id) +
           "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&state=s1&code_challenge=" + challenge +
           "&code_challenge_method=S256",
       "unsupported_response_type"},
      {authorize_query(challenge).replace(authorize_query(challenge).find("openid+email"), 12, "openid+admin"),
       "invalid_scope"},
  };
  for (const auto& [query, error] : cases) {
    auto answer = authorize(query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 303) << query;
    const std::string location = answer->get_header_value("Location");
    EXPECT_TRUE(location.starts_with(std::string(redirect) + "?")) << location;
    EXPECT_EQ(cloud::testing::query_param(location, "error"), error) << location;
    EXPECT_TRUE(cloud::testing::query_param(location, "error_description").has_value()) << location;
    EXPECT_EQ(cloud::testing::query_param(location, "state"), "s1") << location;
  }
}

TEST_F(ServiceRules, CancelAndWrongPasswordsAreAnsweredOnTheirOwnTerms) {
  const std::string address = cloud::authorize_url(service.identity_config(), "st", challenge);
  auto cancelled = cloud::testing::browser_cancel_sign_in(address);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ(cloud::testing::query_param(*cancelled, "error"), "access_denied");
  EXPECT_EQ(cloud::testing::query_param(*cancelled, "state"), "st");

  ASSERT_TRUE(cloud::testing::browser_sign_in(address, "ada@example.com", "correct horse").has_value());
  auto wrong = cloud::testing::browser_sign_in(address, "ada@example.com", "wrong horse");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("401"), std::string::npos) << wrong.error();
  auto short_password = cloud::testing::browser_sign_in(address, "new@example.com", "short");
  ASSERT_FALSE(short_password.has_value());
  auto not_an_address = cloud::testing::browser_sign_in(address, "nobody", "long enough password");
  ASSERT_FALSE(not_an_address.has_value());
  // E-mail addresses are compared without case.
  EXPECT_TRUE(cloud::testing::browser_sign_in(address, "  ADA@Example.com ", "correct horse").has_value());
}

// An address that was not UTF-8 made an account whose every token exchange
// then failed with 500. Now an e-mail address must be UTF-8 text of at most
// 254 bytes, and the page says so.
TEST_F(ServiceRules, AnEMailAddressIsUtf8OfAtMost254Bytes) {
  const std::string address = cloud::authorize_url(service.identity_config(), "st", challenge);
  const std::string domain = "@example.com";
  struct Case {
    const char* name;
    std::string email;
    const char* problem;  // empty: accepted
  };
  const Case cases[] = {
      {"Latin-1", "zo\xeb" + domain, "UTF-8"},
      {"a lone continuation byte", "a\x80z" + domain, "UTF-8"},
      {"an overlong slash", "a\xc0\xafz" + domain, "UTF-8"},
      {"a surrogate", "a\xed\xa0\x80z" + domain, "UTF-8"},
      {"a sequence cut short", "a\xe2\x82" + domain, "UTF-8"},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80z" + domain, "UTF-8"},
      {"255 bytes", std::string(255 - domain.size(), 'a') + domain, "254"},
      {"254 bytes", std::string(254 - domain.size(), 'b') + domain, ""},
      {"UTF-8", "zo\xc3\xab.\xe6\x97\xa5\xf0\x9f\x98\x80" + domain, ""},
  };
  for (const Case& c : cases) {
    if (*c.problem == '\0') {
      auto tokens = cloud::testing::sign_in(service.identity_config(), c.email, "correct horse");
      EXPECT_TRUE(tokens.has_value()) << c.name << ": " << (tokens ? "" : tokens.error());
      continue;
    }
    auto refused = cloud::testing::browser_sign_in(address, c.email, "correct horse");
    if (refused.has_value()) {
      ADD_FAILURE() << c.name << " was accepted";
      continue;
    }
    EXPECT_NE(refused.error().find("answered 401"), std::string::npos) << c.name << ": " << refused.error();
    EXPECT_NE(refused.error().find(c.problem), std::string::npos) << c.name << ": " << refused.error();
  }
}

TEST_F(ServiceRules, PkceMismatchIsRefusedAndSpendsTheCode) {
  auto code = cloud::testing::sign_in_code(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(code.has_value()) << code.error();
  auto wrong = code_exchange(code->code, cloud::testing::random_hex64());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(json::parse(wrong->body)["error"], "invalid_grant");
  auto right = code_exchange(code->code, code->verifier);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 400);
}

TEST_F(ServiceRules, CodeIsBoundToItsRedirectAddress) {
  auto code = cloud::testing::sign_in_code(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(code.has_value()) << code.error();
  auto answer = code_exchange(code->code, code->verifier, "http://localhost:47821/other");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
}

TEST_F(ServiceRules, AReusedCodeIsRefusedAndWithdrawsWhatItGave) {
  auto code = cloud::testing::sign_in_code(service.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(code.has_value()) << code.error();
  auto first = code_exchange(code->code, code->verifier);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
  auto tokens = cloud::read_tokens(first->body);
  ASSERT_TRUE(tokens.has_value()) << tokens.error();
  EXPECT_EQ(http.Get("/v1/watermark", bearer(tokens->access_token))->status, 200);

  auto again = code_exchange(code->code, code->verifier);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(json::parse(again->body)["error"], "invalid_grant");
  EXPECT_EQ(http.Get("/v1/watermark", bearer(tokens->access_token))->status, 401);
  auto refreshed = token_request(
      {{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", *tokens->refresh_token}});
  EXPECT_EQ(refreshed->status, 400);
}

TEST_F(ServiceRules, TokenEndpointRefusals) {
  auto unknown_client =
      token_request({{"client_id", "other"}, {"grant_type", "refresh_token"}, {"refresh_token", "x"}});
  EXPECT_EQ(unknown_client->status, 401);
  EXPECT_EQ(json::parse(unknown_client->body)["error"], "invalid_client");
  auto unknown_grant = token_request({{"client_id", client_id}, {"grant_type", "password"}});
  EXPECT_EQ(unknown_grant->status, 400);
  EXPECT_EQ(json::parse(unknown_grant->body)["error"], "unsupported_grant_type");
  auto unknown_refresh =
      token_request({{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", "x"}});
  EXPECT_EQ(unknown_refresh->status, 400);
  EXPECT_EQ(json::parse(unknown_refresh->body)["error"], "invalid_grant");
  auto unknown_code = code_exchange("nope", std::string(64, 'v'));
  EXPECT_EQ(unknown_code->status, 400);
}

TEST_F(ServiceRules, RotatedAndRevokedRefreshTokensAreRefused) {
  const cloud::Tokens tokens = sign_in();
  const httplib::Params refresh = {
      {"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", *tokens.refresh_token}};
  auto rotated = token_request(refresh);
  ASSERT_EQ(rotated->status, 200);
  auto next = cloud::read_tokens(rotated->body);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(token_request(refresh)->status, 400);

  auto revoked =
      http.Post("/oauth2/revoke", httplib::Params{{"client_id", client_id}, {"token", *next->refresh_token}});
  EXPECT_EQ(revoked->status, 200);
  EXPECT_EQ(token_request(
                {{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", *next->refresh_token}})
                ->status,
            400);
  EXPECT_EQ(http.Get("/v1/watermark", bearer(next->access_token))->status, 401);
  // Revoking what is unknown is answered the same way.
  EXPECT_EQ(http.Post("/oauth2/revoke", httplib::Params{{"client_id", client_id}, {"token", "unknown"}})->status, 200);
}

// Signing in through the app's page signs that browser in too; revoking the
// app's sign-in ended its tokens and left the browser signed in. Now the
// browser session of that sign-in ends with it, and no other.
TEST_F(ServiceRules, RevokingTheAppsSignInEndsItsBrowserSession) {
  struct BrowserSignIn {
    std::string cookie;  // "zarn_session=…"
    cloud::Tokens tokens;
  };
  auto sign_in_from_app = [&]() -> BrowserSignIn {
    const std::string verifier = cloud::testing::random_hex64();
    const std::string url = cloud::authorize_url(service.identity_config(), "st", cloud::code_challenge_s256(verifier));
    auto form = cloud::testing::open_form(url);
    EXPECT_TRUE(form.has_value());
    if (!form) return {};
    auto answer = cloud::testing::send_form(service.base_url(), *form,
                                            {{"email", "ada@example.com"}, {"password", "correct horse"}});
    EXPECT_TRUE(answer && answer->status == 303);
    if (!answer) return {};
    const std::string set_cookie = answer->get_header_value("Set-Cookie");
    auto code = cloud::testing::query_param(answer->get_header_value("Location"), "code");
    EXPECT_TRUE(code.has_value());
    auto exchanged = code_exchange(code.value_or(""), verifier);
    EXPECT_TRUE(exchanged && exchanged->status == 200);
    auto tokens = exchanged ? cloud::read_tokens(exchanged->body) : std::unexpected(std::string("no answer"));
    EXPECT_TRUE(tokens.has_value());
    return {set_cookie.substr(0, set_cookie.find(';')), tokens.value_or(cloud::Tokens{})};
  };
  auto signed_in = [&](const std::string& cookie) {
    auto page = http.Get("/dashboard", {{"Cookie", cookie}});
    return page && page->body.find("Signed in as ada@example.com") != std::string::npos;
  };
  const BrowserSignIn first = sign_in_from_app();
  const BrowserSignIn second = sign_in_from_app();
  ASSERT_TRUE(signed_in(first.cookie));
  ASSERT_TRUE(signed_in(second.cookie));

  auto revoked =
      http.Post("/oauth2/revoke", httplib::Params{{"client_id", client_id}, {"token", *first.tokens.refresh_token}});
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 200);
  EXPECT_FALSE(signed_in(first.cookie));
  EXPECT_TRUE(signed_in(second.cookie));
  // Revoking by the access token does the same.
  http.Post("/oauth2/revoke", httplib::Params{{"client_id", client_id}, {"token", second.tokens.access_token}});
  EXPECT_FALSE(signed_in(second.cookie));
}

TEST_F(ServiceRules, IdTokenIsSignedWithThePublishedKey) {
  const cloud::Tokens tokens = sign_in();
  auto jwks = http.Get("/oauth2/jwks");
  ASSERT_EQ(jwks->status, 200);
  const json key = json::parse(jwks->body)["keys"][0];
  EXPECT_EQ(key["kty"], "OKP");
  EXPECT_EQ(key["crv"], "Ed25519");
  const std::string raw = base64url_decode(key["x"].get<std::string>());
  ASSERT_EQ(raw.size(), 32u);

  const std::string& jwt = tokens.id_token;
  const size_t last = jwt.rfind('.');
  const std::string signed_part = jwt.substr(0, last);
  const std::string signature = base64url_decode(jwt.substr(last + 1));
  const json header = json::parse(base64url_decode(jwt.substr(0, jwt.find('.'))));
  EXPECT_EQ(header["alg"], "EdDSA");
  EXPECT_EQ(header["kid"], key["kid"]);

  EVP_PKEY* pkey =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), 32);
  ASSERT_NE(pkey, nullptr);
  auto verifies = [pkey](const std::string& data, const std::string& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(verifies(signed_part, signature));
  EXPECT_FALSE(verifies(signed_part + "x", signature));
  EVP_PKEY_free(pkey);

  const json payload = json::parse(base64url_decode(jwt.substr(jwt.find('.') + 1, last - jwt.find('.') - 1)));
  EXPECT_EQ(payload["email"], "ada@example.com");
  EXPECT_EQ(payload["iss"], service.base_url());
}

TEST_F(ServiceRules, OneAccountCannotTouchAnothersCapture) {
  const cloud::Tokens ada = sign_in("ada@example.com");
  const cloud::Tokens bob = sign_in("bob@example.com");
  const cloud::Started started = start(ada.access_token, {.bytes = 16, .width = 1, .height = 1});
  const std::string path = "/v1/captures/" + started.id;
  EXPECT_EQ(http.Put(path, bearer(bob.access_token), "", "text/plain")->status, 404);
  EXPECT_EQ(http.Delete(path, bearer(bob.access_token))->status, 404);
  EXPECT_EQ(http.Delete("/v1/captures/00000000000000000000000000000000", bearer(ada.access_token))->status, 404);
  EXPECT_TRUE(send(started.upload, png_file(16)));
  EXPECT_EQ(http.Put(path, bearer(bob.access_token), "", "text/plain")->status, 404);
  EXPECT_EQ(http.Put(path, bearer(ada.access_token), "", "text/plain")->status, 204);
  EXPECT_EQ(http.Delete(path, bearer(bob.access_token))->status, 404);
  EXPECT_EQ(picture_of(started), png_file(16));
}

TEST_F(ServiceRules, ForgedPoliciesStoreNothing) {
  const cloud::Tokens ada = sign_in();
  const cloud::Started picture = start(ada.access_token, {.bytes = 16, .width = 1, .height = 1});
  const cloud::Started video = start(ada.access_token, {.bytes = 16, .width = 1, .height = 1, .duration_ms = 7000});
  ASSERT_TRUE(video.poster_upload.has_value());
  const std::string policy = picture.upload.fields.at("policy");
  const size_t dot = policy.find('.');

  std::vector<cloud::UploadFields> forged;
  // A signature changed in one place.
  auto fields = picture.upload.fields;
  fields["policy"] =
      policy.substr(0, policy.size() - 2) + (policy[policy.size() - 2] == 'A' ? "B" : "A") + policy.back();
  forged.push_back(fields);
  // The payload rewritten for a larger file, the old signature kept.
  json payload = json::parse(base64url_decode(policy.substr(0, dot)));
  payload["max"] = 1000000;
  const std::string encoded = base64url(payload.dump());
  fields = picture.upload.fields;
  fields["policy"] = encoded + policy.substr(dot);
  forged.push_back(fields);
  // Another capture's key under this policy.
  fields = picture.upload.fields;
  fields["key"] = video.upload.fields.at("key");
  forged.push_back(fields);
  // Another type under this policy.
  fields = picture.upload.fields;
  fields["Content-Type"] = "text/html";
  forged.push_back(fields);
  // The poster's policy for the video file.
  fields = video.poster_upload->fields;
  fields["key"] = video.upload.fields.at("key");
  forged.push_back(fields);
  // No policy at all.
  fields = picture.upload.fields;
  fields.erase("policy");
  forged.push_back(fields);

  const int expected[] = {403, 403, 403, 403, 403, 400};
  ASSERT_EQ(forged.size(), std::size(expected));
  for (size_t i = 0; i < forged.size(); ++i) {
    const auto& f = forged[i];
    auto answer = upload(f, png_file(16), f.contains("Content-Type") ? f.at("Content-Type") : "image/png");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, expected[i]) << i << ": " << answer->body;
    EXPECT_TRUE(json::parse(answer->body, nullptr, false).is_object()) << answer->body;
  }
  // The file part's own type has to match as well.
  auto mismatched = upload(picture.upload.fields, png_file(16), "text/html");
  EXPECT_EQ(mismatched->status, 403);

  EXPECT_EQ(files_stored(service), 0u);
  EXPECT_EQ(http.Put("/v1/captures/" + picture.id, bearer(ada.access_token), "", "text/plain")->status, 409);
  EXPECT_EQ(http.Put("/v1/captures/" + video.id, bearer(ada.access_token), "", "text/plain")->status, 409);
  // The real ones still work.
  EXPECT_EQ(upload(picture.upload.fields, png_file(16), "image/png")->status, 204);
  EXPECT_EQ(files_stored(service), 1u);
  // Once.
  EXPECT_EQ(upload(picture.upload.fields, png_file(16), "image/png")->status, 409);
}

TEST_F(ServiceRules, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  const cloud::Tokens ada = sign_in();
  auto big_json =
      http.Post("/v1/captures", bearer(ada.access_token), std::string(100'000, ' ') + "{}", "application/json");
  ASSERT_TRUE(big_json);
  EXPECT_EQ(big_json->status, 413);

  const cloud::Started picture = start(ada.access_token, {.bytes = 10, .width = 1, .height = 1});
  auto larger = upload(picture.upload.fields, png_file(11), "image/png");
  EXPECT_EQ(larger->status, 413);
  auto smaller = upload(picture.upload.fields, png_file(9), "image/png");
  EXPECT_EQ(smaller->status, 400);
  EXPECT_EQ(files_stored(service), 0u);
}

class SmallUploads : public ServiceRules {
 protected:
  SmallUploads() : ServiceRules({"--max-upload-bytes", "1000"}) {}
};

TEST_F(SmallUploads, AnnouncedAndSentSizesAreBounded) {
  const cloud::Tokens ada = sign_in();
  auto too_big = http.Post("/v1/captures", bearer(ada.access_token),
                           R"({"bytes":1001,"height":1,"takenAt":0,"width":1})", "application/json");
  EXPECT_EQ(too_big->status, 400);
  const cloud::Started picture = start(ada.access_token, {.bytes = 1000, .width = 1, .height = 1});
  // A body far beyond the limit is answered from its Content-Length alone.
  auto huge = upload(picture.upload.fields, png_file(200'000), "image/png");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(files_stored(service), 0u);
  EXPECT_EQ(upload(picture.upload.fields, png_file(1000), "image/png")->status, 204);
}

// The clock comes first, so that the service can be started on it.
struct WithClock {
  cloud::testing::ServiceClock clock;
};

class ShortPolicies : protected WithClock, public ServiceRules {
 protected:
  ShortPolicies() : ServiceRules(arguments(clock)) {}
  static std::vector<std::string> arguments(const cloud::testing::ServiceClock& clock) {
    std::vector<std::string> args{"--upload-lifetime", "60"};
    for (auto& arg : clock.args()) args.push_back(arg);
    return args;
  }
};

TEST_F(ShortPolicies, ExpiredPoliciesAreRefused) {
  const cloud::Tokens ada = sign_in();
  const cloud::Started in_time = start(ada.access_token, {.bytes = 16, .width = 1, .height = 1});
  const cloud::Started picture = start(ada.access_token, {.bytes = 16, .width = 1, .height = 1});
  EXPECT_EQ(upload(in_time.upload.fields, png_file(16), "image/png")->status, 204);
  clock.advance(61s);
  auto late = upload(picture.upload.fields, png_file(16), "image/png");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 403);
  EXPECT_EQ(json::parse(late->body)["error"], "expired_policy");
  EXPECT_EQ(files_stored(service), 1u);
}

TEST_F(ServiceRules, BadInputIsRefusedWithAShortJsonError) {
  const cloud::Tokens ada = sign_in();
  const auto token = bearer(ada.access_token);
  const char* metadata[] = {
      "{",
      "[]",
      R"({"bytes":1,"height":1,"takenAt":0})",
      R"({"bytes":0,"height":1,"takenAt":0,"width":1})",
      R"({"bytes":-1,"height":1,"takenAt":0,"width":1})",
      R"({"bytes":1.5,"height":1,"takenAt":0,"width":1})",
      R"({"bytes":"1","height":1,"takenAt":0,"width":1})",
      R"({"bytes":1,"height":1,"takenAt":0,"width":1,"kind":"picture"})",
      R"({"bytes":1,"height":1,"takenAt":0,"width":1,"kind":"video"})",
      R"({"bytes":1,"height":1,"takenAt":0,"width":1,"duration":5})",
      R"({"bytes":1,"height":1,"takenAt":0,"width":1,"colour":"red"})",
      R"({"bytes":1,"bytes":2,"height":1,"takenAt":0,"width":1})",
  };
  for (const char* body : metadata) {
    auto answer = http.Post("/v1/captures", token, body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << body;
    const json error = json::parse(answer->body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error["error"].is_string() && error["message"].is_string()) << answer->body;
  }
  const char* watermarks[] = {
      "nope",
      R"({"text":5})",
      R"({"text":"a","logo":"data:image/gif;base64,R0lG"})",
      R"({"text":"a","stamp":"not base64!"})",
      R"({"text":"a","stamp":"aGVsbG8="})",
  };
  for (const char* body : watermarks) {
    auto answer = http.Put("/v1/watermark", token, body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << body;
  }
  const std::string long_text = R"({"text":")" + std::string(81, 'a') + "\"}";
  EXPECT_EQ(http.Put("/v1/watermark", token, long_text, "application/json")->status, 400);
  const std::string emoji_text = R"({"text":")" + [] {
    std::string text;
    for (int i = 0; i < 80; ++i) text += "\xF0\x9F\x96\x8B";
    return text;
  }() + "\"}";
  EXPECT_EQ(http.Put("/v1/watermark", token, emoji_text, "application/json")->status, 204);

  for (const auto& headers :
       {httplib::Headers{}, bearer("unknown"), httplib::Headers{{"Authorization", "Basic abc"}}}) {
    auto answer = http.Get("/v1/watermark", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_TRUE(answer->get_header_value("WWW-Authenticate").starts_with("Bearer"));
    EXPECT_EQ(json::parse(answer->body)["error"], "invalid_token");
  }
  auto unknown = http.Get("/v2/nothing");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body)["error"], "not_found");
  EXPECT_EQ(files_stored(service), 0u);
}

// An HTML page announced as a picture was confirmed from a bucket and served
// as image/png; now a file that does not open as its type is refused as the
// service's own upload refuses it, whichever store keeps the files, and is
// never served. The right file may still follow.
TEST_F(ServiceRules, AFileNotOfItsTypeIsRefusedAndNeverServed) {
  enum class Wrong { File, Poster };
  struct Case {
    const char* name;
    bool video;
    Wrong wrong;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"a page as a picture", false, Wrong::File, html_file(300), "The file is not a PNG picture."},
      {"a picture as a video", true, Wrong::File, png_file(300), "The file is not an MP4 video."},
      {"a page as a video's poster", true, Wrong::Poster, html_file(300), "The file is not a PNG picture."},
  };
  const cloud::Tokens ada = sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud::Metadata metadata{.bytes = 300, .width = 1, .height = 1};
    if (c.video) metadata.duration_ms = 1000;
    const cloud::Started started = start(ada.access_token, metadata);
    ASSERT_TRUE(!c.video || started.poster_upload.has_value());
    const std::string right = c.video ? mp4_file(300) : png_file(300);
    const cloud::Upload& wrong_target = c.wrong == Wrong::File ? started.upload : *started.poster_upload;
    if (c.wrong == Wrong::Poster) {
      ASSERT_EQ(post_form(started.upload, right)->status, 204);
    }

    auto sent = post_form(wrong_target, c.bytes);
    ASSERT_TRUE(sent);
    // The service's own upload looks at the bytes as they come; a bucket
    // takes whatever the form says, so confirming must look instead.
    const bool through_service = wrong_target.url.starts_with(service.base_url() + "/");
    if (!through_service) {
      EXPECT_EQ(sent->status, 204) << sent->body;
    }
    auto first_confirm = confirm(ada.access_token, started);
    ASSERT_TRUE(first_confirm);
    const httplib::Response& refusal = through_service ? *sent : *first_confirm;
    EXPECT_EQ(refusal.status, 415) << refusal.body;
    const json error = json::parse(refusal.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << refusal.body;
    EXPECT_EQ(error["error"], "wrong_type");
    EXPECT_EQ(error["message"], c.message);

    // The wrong file is gone: a capture without its file is not confirmed,
    // and a video that lost its poster has no picture.
    auto after = through_service ? std::move(first_confirm) : confirm(ada.access_token, started);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, c.wrong == Wrong::Poster ? 204 : 409) << after->body;
    EXPECT_EQ(picture_of(started), "");

    if (c.wrong == Wrong::File) {
      ASSERT_EQ(post_form(started.upload, right)->status, 204);
      EXPECT_EQ(confirm(ada.access_token, started)->status, 204);
    }
    const Served file = served(c.video ? started.url + "/video" : started.image_url);
    EXPECT_EQ(file.nosniff, "nosniff");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.type, c.video ? "video/mp4" : "image/png");
    EXPECT_TRUE(file.body == right);
  }
}

// Only pages said nosniff, and nothing asked browsers to keep to https; now
// every answer, whoever made it, says nosniff, and every answer of a service
// whose public address is https asks for https alone.
TEST_F(ServiceRules, EveryAnswerCarriesTheHeadersThatGuardBrowsers) {
  const std::string public_https = "https://zarn.example";
  ServiceProcess https_service({"--public-url", public_https});
  struct Target {
    const ServiceProcess& service;
    std::string public_url;
  };
  for (const Target& target : {Target{service, service.base_url()}, Target{https_service, public_https}}) {
    const bool https = target.public_url.starts_with("https://");
    SCOPED_TRACE(target.public_url);
    // A confirmed picture, sent where its service said (its own /upload is reached on loopback).
    auto tokens = cloud::testing::sign_in(target.service.identity_config(), "ada@example.com", "correct horse");
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    auto started = cloud::start_upload(target.service.service_config(), tokens->access_token,
                                       {.bytes = 16, .width = 1, .height = 1});
    ASSERT_TRUE(started.has_value()) << started.error().text;
    cloud::Upload upload = started->upload;
    if (upload.url.starts_with(target.public_url + "/")) {
      upload.url = target.service.base_url() + upload.url.substr(target.public_url.size());
    }
    ASSERT_EQ(post_form(upload, png_file(16))->status, 204);
    ASSERT_TRUE(cloud::confirm_upload(target.service.service_config(), tokens->access_token, started->id));
    const std::string share = started->url.substr(started->url.find("/s/"));
    const int picture = upload.url.starts_with(target.service.base_url() + "/") ? 200 : 302;  // or a bucket's

    const std::string host = "Host: 127.0.0.1\r\n";
    struct Request {
      const char* what;
      int status;
      std::string bytes;
    };
    const Request requests[] = {
        {"a page", 200, "GET / HTTP/1.1\r\n" + host + "\r\n"},
        {"a share page", 200, "GET " + share + " HTTP/1.1\r\n" + host + "\r\n"},
        {"a picture", picture, "GET " + share + "/image HTTP/1.1\r\n" + host + "\r\n"},
        {"JSON", 200, "GET /oauth2/jwks HTTP/1.1\r\n" + host + "\r\n"},
        {"a redirect", 303,
         "GET /oauth2/authorize?response_type=code&client_id=" + std::string(client_id) +
             "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&state=s HTTP/1.1\r\n" + host + "\r\n"},
        {"no content", 204,
         "PUT /v1/captures/" + started->id + " HTTP/1.1\r\n" + host + "Authorization: Bearer " + tokens->access_token +
             "\r\nContent-Length: 0\r\n\r\n"},
        {"no token", 401, "GET /v1/watermark HTTP/1.1\r\n" + host + "\r\n"},
        {"nothing there", 404, "GET /nothing/here HTTP/1.1\r\n" + host + "\r\n"},
        {"no such share", 404, "GET /s/" + std::string(32, 'A') + " HTTP/1.1\r\n" + host + "\r\n"},
        {"a body refused from its head", 413,
         "POST /v1/captures HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n"},
        {"chunked framing", 411, "POST /v1/captures HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"},
        {"two hosts", 400, "GET / HTTP/1.1\r\n" + host + host + "\r\n"},
    };
    for (const auto& [what, status, bytes] : requests) {
      RawConnection connection(target.service.port());
      ASSERT_TRUE(connection.connected() && connection.send(bytes)) << what;
      const auto answer = connection.read_answer();
      ASSERT_TRUE(answer) << what;
      EXPECT_EQ(answer->status, status) << what;
      EXPECT_EQ(header_values(answer->head, "X-Content-Type-Options"), std::vector<std::string>{"nosniff"})
          << what << ":\n"
          << answer->head;
      EXPECT_EQ(header_values(answer->head, "Strict-Transport-Security"),
                https ? std::vector<std::string>{"max-age=31536000"} : std::vector<std::string>{})
          << what << ":\n"
          << answer->head;
    }
  }
}

// Larger than what one connection may send in one turn of the event loop.
TEST_F(ServiceRules, ALargePictureIsServedWhole) {
  const cloud::Tokens ada = sign_in("ada@example.com");
  const std::string file = png_file(3u << 20);
  const cloud::Started picture = start(ada.access_token, {.bytes = file.size(), .width = 1200, .height = 900});
  ASSERT_TRUE(send(picture.upload, file));
  ASSERT_TRUE(cloud::confirm_upload(service.service_config(), ada.access_token, picture.id).has_value());
  EXPECT_TRUE(picture_of(picture) == file) << "the picture came back cut or not at all";
}

TEST_F(ServiceRules, ShareLinksAreUnguessableAndTheDashboardListsOwnCaptures) {
  const cloud::Tokens ada = sign_in("ada@example.com");
  const cloud::Started picture = start(ada.access_token, {.bytes = 16, .width = 1, .height = 1});
  const std::string share = picture.url.substr(picture.url.rfind('/') + 1);
  EXPECT_GE(share.size(), 22u);  // at least 128 random bits in base64url
  EXPECT_EQ(picture.image_url, picture.url + "/image");
  ASSERT_TRUE(send(picture.upload, png_file(16)));
  ASSERT_TRUE(cloud::confirm_upload(service.service_config(), ada.access_token, picture.id).has_value());

  auto signed_out = http.Get("/dashboard");
  EXPECT_EQ(signed_out->status, 200);
  EXPECT_EQ(signed_out->body.find(share), std::string::npos);

  // The dashboard's forms, filled in on its page.
  auto send_dashboard_form = [&](const httplib::Headers& headers, const httplib::Params& fields) {
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard", headers);
    EXPECT_TRUE(form.has_value()) << form.error();
    return cloud::testing::send_form(service.base_url(), form.value_or(cloud::testing::PageForm{}), fields);
  };
  auto signed_in = send_dashboard_form({}, {{"email", "ada@example.com"}, {"password", "correct horse"}});
  ASSERT_EQ(signed_in->status, 303);
  const std::string cookie = signed_in->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  const httplib::Headers with_cookie = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  auto dashboard = http.Get("/dashboard", with_cookie);
  EXPECT_EQ(dashboard->status, 200);
  EXPECT_NE(dashboard->body.find(share), std::string::npos);

  const cloud::Tokens bob = sign_in("bob@example.com");
  auto bob_in = send_dashboard_form({}, {{"email", "bob@example.com"}, {"password", "correct horse"}});
  const std::string bob_cookie = bob_in->get_header_value("Set-Cookie");
  auto bob_dashboard = http.Get("/dashboard", {{"Cookie", bob_cookie.substr(0, bob_cookie.find(';'))}});
  EXPECT_EQ(bob_dashboard->body.find(share), std::string::npos);

  EXPECT_EQ(send_dashboard_form(with_cookie, {})->status, 303);
  EXPECT_EQ(http.Get("/dashboard", with_cookie)->body.find(share), std::string::npos);
}

TEST(ServiceSecrets, AreOwnerOnlyAndSurviveARestart) {
  std::string folder = (std::filesystem::temp_directory_path() / "zarn-secrets.XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path data = std::filesystem::path(folder) / "data";
  cloud::Tokens tokens;
  std::string kid;
  {
    ServiceProcess first({"--data", data.string()});
    auto signed_in = cloud::testing::sign_in(first.identity_config(), "ada@example.com", "correct horse");
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    tokens = *signed_in;
    httplib::Client http(first.base_url());
    kid = json::parse(http.Get("/oauth2/jwks")->body)["keys"][0]["kid"];
  }
  for (const char* name : {"secrets/id-token-key.pem", "secrets/upload-policy.key", "zarn-cloud.sqlite3"}) {
    struct stat info {};
    ASSERT_EQ(::stat((data / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  struct stat folder_info {};
  ASSERT_EQ(::stat(data.c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
  {
    ServiceProcess second({"--data", data.string()});
    httplib::Client http(second.base_url());
    EXPECT_EQ(json::parse(http.Get("/oauth2/jwks")->body)["keys"][0]["kid"], kid);
    EXPECT_TRUE(cloud::fetch_watermark(second.service_config(), tokens.access_token).has_value());
  }
  std::filesystem::remove_all(folder);
}

TEST(ServiceOptions, RefusesWhatItCannotUse) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--listen", "nowhere"},
        {"--token-lifetime", "soon"},
        {"--bogus"},
        {"--public-url", "ftp://x"},
        {"--database", "mysql://db.example/zarn"},
        // A password on the command line is readable by every user of the machine.
        {"--database", "postgresql://zarn:hunter2@127.0.0.1/zarn"},
        // The endpoint becomes part of the pages' Content-Security-Policy.
        {"--s3-endpoint", "http://store.example; script-src *"}}) {
    EXPECT_THROW(ServiceProcess process(args), std::runtime_error) << args[0];
  }
}

}  // namespace
}  // namespace zarn::server
