// Requests to an https address whose certificate no trusted root vouches for fail.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "cloud/http.h"
#include "cloud/identity_client.h"
#include "cloud/service_client.h"
#include "scripted_server.h"

namespace zarn::cloud {
namespace {

// A self-signed certificate, made in memory, for the names given (by default
// 127.0.0.1 and localhost).
struct SelfSigned {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();

  explicit SelfSigned(const char* names = "IP:127.0.0.1,DNS:localhost") {
    // The version field counts from zero, so 2 means X.509 version 3, the version that allows
    // extensions such as the alternative names added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Both times are offsets in seconds from now. Starting a minute in the past makes the
    // certificate valid at once, and an hour ahead is ample for one test.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same, which together with signing by its own key makes the
    // certificate its own root. The name is copied here, so the subject has to be complete before
    // this call.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The names use OpenSSL's configuration syntax, "IP:" for addresses and "DNS:" for host names.
    // The certificate receives a copy of the extension, so this one is still freed here.
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names)) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers every field set above; a change after it
    // would make the certificate invalid.
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Serves `server` on its own thread for as long as it lives; stops and joins
// it however the test ends, so that a failed check cannot leave it running.
class ServingThread {
 public:
  // The server must already be bound to a port, since the thread only listens. Just a reference is
  // kept, so declare this object after the server: it is then destroyed first, while the server
  // still exists.
  explicit ServingThread(httplib::Server& server)
      : server_(server), thread_([&server] { server.listen_after_bind(); }) {}
  ~ServingThread() {
    // Stopping makes the listening call return, which lets the join finish. Without it the join
    // would wait forever.
    server_.stop();
    thread_.join();
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Whether it began to listen within a generous time.
  bool started() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  httplib::Server& server_;
  std::thread thread_;
};

TEST(Tls, UntrustedCertificatesAreRefused) {
  SelfSigned identity;
  ASSERT_NE(identity.key, nullptr);
  httplib::SSLServer server(identity.cert, identity.key);
  ASSERT_TRUE(server.is_valid());
  int answered = 0;
  // Both handlers give answers a client could use, so a client that skipped the certificate check
  // would succeed and also raise the count.
  server.Get("/v1/watermark", [&answered](const httplib::Request&, httplib::Response& res) {
    ++answered;
    res.set_content("{}", "application/json");
  });
  server.Post("/oauth2/token", [&answered](const httplib::Request&, httplib::Response& res) {
    ++answered;
    res.set_content(R"({"access_token":"a","id_token":"i","expires_in":1})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ServingThread serving(server);
  ASSERT_TRUE(serving.started()) << "the test server did not start listening within 10 s";

  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  // The request names no root of its own, so the self-signed certificate has nothing to vouch for
  // it.
  auto fetched = fetch_watermark(ServiceConfig{base + "/v1"}, "t");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind, ServiceError::Kind::Failed);
  // The text must mention the certificate; otherwise a refused connection or a wrong port would
  // pass for a refusal of trust.
  EXPECT_NE(fetched.error().text.find("certificate"), std::string::npos) << fetched.error().text;

  auto tokens = request_tokens(IdentityConfig{base, "c"}, {{"grant_type", "refresh_token"}});
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().kind, TokenError::Kind::Failed);

  auto sent = send_upload(ServiceConfig{base + "/v1"}, Upload{base + "/up", {}}, std::vector<std::uint8_t>{1, 2});
  ASSERT_FALSE(sent.has_value());
  // The refusal comes during the handshake, before a request is sent, so neither handler may have
  // run.
  EXPECT_EQ(answered, 0);
}

// The self-signed certificate as a PEM file, the only root a request trusts.
struct TrustedRootFile {
  std::filesystem::path path;
  explicit TrustedRootFile(X509* cert) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-root-XXXXXX").string();
    // The call replaces the X's in the string with the name it chose, so the path can be copied
    // only afterwards.
    const int fd = ::mkstemp(pattern.data());
    path = pattern;
    FILE* out = ::fdopen(fd, "w");
    PEM_write_X509(out, cert);
    // Closing writes out the buffered text and also closes the descriptor, which the stream took
    // over. It has to happen before a request reads the file.
    std::fclose(out);
  }
  ~TrustedRootFile() { std::filesystem::remove(path); }
};

// A request that started encrypted is never continued in the clear, whatever
// the redirect says; an https hop is still followed.
TEST(Tls, RedirectFromHttpsToHttpIsNotFollowed) {
  SelfSigned identity;
  ASSERT_NE(identity.key, nullptr);
  TrustedRootFile root(identity.cert);
  testing::ScriptedServer plain([](const testing::ScriptedRequest&) { return testing::reply(200, "in the clear"); });
  httplib::SSLServer server(identity.cert, identity.key);
  ASSERT_TRUE(server.is_valid());
  // Atomic because the handlers run on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> answered = 0;
  server.Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    ++answered;
    res.set_redirect(plain.url("/landed"), 307);
  });
  server.Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    ++answered;
    // An address without scheme or host stays on the same server, so this hop remains https.
    res.set_redirect("/landed", 307);
  });
  server.Get("/landed",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("encrypted", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ServingThread serving(server);
  ASSERT_TRUE(serving.started()) << "the test server did not start listening within 10 s";
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  // Trusting the test's root lets the handshake succeed, so that the two requests differ only in
  // where their redirect leads.
  detail::HttpRequest secure_hop{.method = "GET", .url = base + "/to-https", .trusted_roots_file = root.path};
  auto followed = detail::perform(secure_hop);
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "encrypted");

  detail::HttpRequest clear_hop{.method = "GET", .url = base + "/to-http", .trusted_roots_file = root.path};
  auto refused = detail::perform(clear_hop);
  // Both an error and the unfollowed redirect itself are acceptable; only a 200 would mean that
  // the plain page was fetched.
  EXPECT_FALSE(refused.has_value() && refused->status == 200);
  // One for each redirecting handler; /landed does not count itself. It shows that the second
  // request did reach its redirect and did not fail earlier.
  EXPECT_EQ(answered.load(), 2);
  EXPECT_TRUE(plain.requests().empty());
}

// The other half of refusal: a certificate whose root the request trusts and
// whose name matches the address is accepted, and only that one.
TEST(Tls, TrustedCertificateForTheAddressIsAccepted) {
  struct Case {
    const char* names;
    bool trust_it;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"IP:127.0.0.1,DNS:localhost", true, true},
      {"IP:127.0.0.1,DNS:localhost", false, false},
      {"IP:127.0.0.2,DNS:elsewhere.test", true, false},
  };
  for (const auto& c : cases) {
    SelfSigned identity(c.names);
    ASSERT_NE(identity.key, nullptr);
    TrustedRootFile root(identity.cert);
    httplib::SSLServer server(identity.cert, identity.key);
    ASSERT_TRUE(server.is_valid());
    server.Get("/hello",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("encrypted", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    ServingThread serving(server);
    ASSERT_TRUE(serving.started()) << "the test server did not start listening within 10 s";

    detail::HttpRequest request{.method = "GET",
                                .url = "https://127.0.0.1:" + std::to_string(port) + "/hello",
                                .trusted_roots_file = c.trust_it ? root.path.string() : std::string{}};
    auto answer = detail::perform(request);
    if (c.accepted) {
      ASSERT_TRUE(answer.has_value()) << c.names << ": " << answer.error().text;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "encrypted");
    } else {
      EXPECT_FALSE(answer.has_value()) << c.names << " trusted=" << c.trust_it;
    }
  }
}

}  // namespace
}  // namespace zarn::cloud
