// The token and revocation requests against a scripted identity service, and
// the pieces of the sign-in address.
#include <gtest/gtest.h>

#include <chrono>

#include "cloud/identity_client.h"
#include "scripted_server.h"

namespace zarn::cloud {
namespace {

using namespace std::chrono_literals;
using testing::redirect;
using testing::reply;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::ScriptedServer;

// The expected form bodies and the sign-in address below spell this value out, so a change here
// must be made in those literals too.
constexpr const char* client = "zarn0desktop0client0000001";

// Passes the server's bare root, since the client adds /oauth2/token or /oauth2/revoke itself. The
// limit of three seconds bounds the wait when no answer comes.
IdentityConfig config_for(const ScriptedServer& server) {
  IdentityConfig config{server.url(), client};
  config.timeout = 3s;
  return config;
}

// The code holds a space and a slash so that the encoding shows on the wire: "c o/de" has to
// arrive as c+o%2Fde. The order counts as well, because the expected body keeps these fields as
// listed, behind client_id.
const FormFields code_grant = {{"grant_type", "authorization_code"},
                               {"code", "c o/de"},
                               {"redirect_uri", "http://localhost:47821/callback"},
                               {"code_verifier", "v"}};

TEST(IdentityClient, TokenRequestIsAFormWithClientIdFirst) {
  ScriptedServer server([](const ScriptedRequest&) {
    // The scope key has no place in Tokens, so success here also shows that an unknown key does no
    // harm.
    return reply(200, R"({"access_token":"A","id_token":"I","refresh_token":"R","expires_in":3600,"scope":"x"})");
  });
  auto tokens = request_tokens(config_for(server), code_grant);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().text;
  EXPECT_EQ(*tokens, (Tokens{"A", "I", "R", 3600}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/oauth2/token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The client names itself by client_id in the body alone and sends no credentials of its own.
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_EQ(requests[0].body,
            "client_id=zarn0desktop0client0000001&grant_type=authorization_code&code=c+o%2Fde"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&code_verifier=v");
}

TEST(IdentityClient, BadRequestAndUnauthorizedAreRejected) {
  for (int status : {400, 401}) {
    ScriptedServer server([status](const ScriptedRequest&) {
      return reply(status, R"({"error":"invalid_grant","error_description":"no"})");
    });
    auto tokens = request_tokens(config_for(server), code_grant);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_TRUE(tokens.error().is_rejected());
    EXPECT_EQ(tokens.error().oauth_error, "invalid_grant");
    // The text is built from the address and the status; the service's error_description stays out
    // of it.
    EXPECT_EQ(tokens.error().text, server.url("/oauth2/token") + ": status code " + std::to_string(status));
  }
}

TEST(IdentityClient, OtherFailuresAreFailed) {
  // These answers carry an error key too, so its mere presence does not make a rejection. Callers
  // can tell a refused grant from a service that is failing.
  for (int status : {403, 404, 500, 503}) {
    ScriptedServer server([status](const ScriptedRequest&) { return reply(status, R"({"error":"x"})"); });
    auto tokens = request_tokens(config_for(server), code_grant);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(tokens.error().kind, TokenError::Kind::Failed);
    EXPECT_EQ(tokens.error().text, server.url("/oauth2/token") + ": status code " + std::to_string(status));
  }
  // With no bytes to write and the connection held open, only the client's own limit can end this
  // request. It is cut to 300 ms below to keep the test short.
  ScriptedServer silent([](const ScriptedRequest&) { return ScriptedReply{"", true}; });
  IdentityConfig config = config_for(silent);
  config.timeout = 300ms;
  auto timed_out = request_tokens(config, code_grant);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, TokenError::Kind::Failed);
}

TEST(IdentityClient, TokenAnswersAreReadStrictly) {
  // Zero is the lowest lifetime accepted, and a missing refresh_token is read as an empty
  // optional, not as an error.
  EXPECT_EQ(read_tokens(R"({"access_token":"A","id_token":"I","expires_in":0})").value(), (Tokens{"A", "I", {}, 0}));
  // Each body breaks one rule: a required key is missing, the lifetime is not a whole number from
  // zero up, a key comes twice, or the top level is no object. A refresh_token of null is refused
  // although leaving the key out is allowed.
  const char* bad[] = {
      R"({"id_token":"I","expires_in":1})",
      R"({"access_token":"A","expires_in":1})",
      R"({"access_token":"A","id_token":"I"})",
      R"({"access_token":"A","id_token":"I","expires_in":-1})",
      R"({"access_token":"A","id_token":"I","expires_in":1.5})",
      R"({"access_token":"A","id_token":"I","expires_in":"60"})",
      R"({"access_token":"A","id_token":"I","expires_in":1,"refresh_token":null})",
      R"({"access_token":"A","access_token":"B","id_token":"I","expires_in":1})",
      R"([1])",
      "not json",
  };
  for (const char* body : bad) EXPECT_FALSE(read_tokens(body).has_value()) << body;
  // Extra keys are ignored, but not without bound: an answer of millions of
  // values would cost the program far more memory than its size.
  std::string padded = R"({"access_token":"A","id_token":"I","expires_in":1,"padding":[)";
  for (int i = 0; i < 5000; ++i) padded += "0,";
  // The loop leaves a trailing comma, so this last 0 makes the text valid JSON with 5001 elements.
  // The refusal must therefore come from the limit and not from the syntax.
  padded += "0]}";
  EXPECT_FALSE(read_tokens(padded).has_value());
  // This is valid JSON with few values, refused for its nesting depth.
  EXPECT_FALSE(read_tokens(R"({"access_token":"A","id_token":"I","expires_in":1,"x":[[[[[[[[[]]]]]]]]]})").has_value());

  // A status of 200 does not make a success by itself: an unreadable body is reported as Failed,
  // not as a rejected grant.
  ScriptedServer server([](const ScriptedRequest&) { return reply(200, R"({"access_token":"A"})"); });
  auto tokens = request_tokens(config_for(server), code_grant);
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().kind, TokenError::Kind::Failed);
}

TEST(IdentityClient, RevokeSendsTheToken) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(200); });
  EXPECT_TRUE(revoke_refresh_token(config_for(server), "r&t").has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/oauth2/revoke");
  // The & inside the token must become %26, or the service would read "t" as the start of another
  // field.
  EXPECT_EQ(requests[0].body, "client_id=zarn0desktop0client0000001&token=r%26t");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

// A grant or a token re-sent to wherever a redirect points would hand it to that
// host; the answer's own status ends the request instead.
TEST(IdentityClient, TokenAndRevokeRequestsFollowNoRedirect) {
  for (int status : {301, 302, 303, 307, 308}) {
    // This host would answer with perfectly good tokens, so a client that followed the redirect
    // would succeed and trip the checks below.
    ScriptedServer elsewhere([](const ScriptedRequest&) {
      return reply(200, R"({"access_token":"A","id_token":"I","refresh_token":"R","expires_in":60})");
    });
    // The redirect keeps the path, so it would lead both the token and the revoke request to the
    // other host.
    ScriptedServer service([&elsewhere, status](const ScriptedRequest& request) {
      return redirect(status, elsewhere.url(request.target));
    });
    const std::string code = std::to_string(status);

    auto tokens = request_tokens(config_for(service), {{"grant_type", "refresh_token"}, {"refresh_token", "secret"}});
    ASSERT_FALSE(tokens.has_value()) << status;
    EXPECT_EQ(tokens.error().kind, TokenError::Kind::Failed);
    EXPECT_EQ(tokens.error().text, service.url("/oauth2/token") + ": status code " + code);

    auto revoked = revoke_refresh_token(config_for(service), "secret");
    ASSERT_FALSE(revoked.has_value()) << status;
    EXPECT_EQ(revoked.error(), service.url("/oauth2/revoke") + ": status code " + code);

    // One token request and one revocation make two; a retry after the redirect would raise the
    // count.
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_TRUE(elsewhere.requests().empty()) << "followed a " << status;
  }
}

TEST(IdentityClient, SignInAddressPieces) {
  // This is form encoding, not plain URL escaping: a space turns into +, and ~ is escaped while *
  // stays. The é is encoded by its UTF-8 bytes, C3 and A9.
  EXPECT_EQ(form_encode("a b*-._~!/é"), "a+b*-._%7E%21%2F%C3%A9");
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A SHA-256 digest has 256 bits, and at six bits a character that takes 43 characters without
  // padding, whatever the verifier's length.
  EXPECT_EQ(code_challenge_s256(std::string(64, 'a')).size(), 43u);
  EXPECT_EQ(authorize_url(IdentityConfig{"https://id.example", client}, "st", "ch"),
            "https://id.example/oauth2/authorize?response_type=code&client_id=zarn0desktop0client0000001"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&scope=openid+email&state=st"
            "&code_challenge=ch&code_challenge_method=S256");
}

}  // namespace
}  // namespace zarn::cloud
