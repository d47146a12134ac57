// The capture service client against a scripted peer: what goes on the wire,
// how answers are read, and how every failure is sorted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "cloud/service_client.h"
#include "scripted_server.h"

namespace zarn::cloud {
namespace {

using namespace std::chrono_literals;
using testing::redirect;
using testing::reply;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using testing::ScriptedServer;

// There is no posterUpload key here, so the first test also shows that an absent key reads as no
// poster target.
constexpr const char* started_body =
    R"({"id":"c1","url":"https://share.example/s/1","imageUrl":"https://share.example/s/1.png",)"
    R"("upload":{"url":"https://store.example/up","fields":{"key":"k","policy":"p"}}})";

// The base address carries "/v1", and the client appends paths such as "/captures" to it. The 3 s
// limits keep a broken exchange from stalling the run; tests of the limits themselves set their
// own values.
ServiceConfig config_for(const ScriptedServer& server) {
  ServiceConfig config{server.url("/v1")};
  config.request_timeout = 3s;
  config.upload_timeout = 3s;
  return config;
}

// The duration is left unset, which makes this a picture: its metadata then has neither "duration"
// nor "kind".
Metadata screenshot() { return Metadata{.bytes = 123456, .width = 1920, .height = 1080, .taken_at = 1700000000000}; }

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ServiceClient, StartUploadPostsTheMetadataWithTheToken) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(201, started_body); });
  // The call returns only after the answer is in, so the request is already recorded when
  // requests() is read below.
  auto started = start_upload(config_for(server), "tok-1", screenshot());
  ASSERT_TRUE(started.has_value()) << started.error().text;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const ScriptedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/captures");
  // The body is compared as raw text, not as parsed JSON, so key order and the lack of spaces
  // count too.
  EXPECT_EQ(request.body, R"({"bytes":123456,"height":1080,"takenAt":1700000000000,"width":1920})");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // With "Expect: 100-continue" a client may hold its body back for an interim answer, while the
  // script is only asked once the whole request has been read.
  EXPECT_FALSE(request.has_header("Expect"));
  EXPECT_FALSE(request.has_header("User-Agent"));

  EXPECT_EQ(started->id, "c1");
  EXPECT_EQ(started->url, "https://share.example/s/1");
  EXPECT_EQ(started->image_url, "https://share.example/s/1.png");
  EXPECT_EQ(started->upload.url, "https://store.example/up");
  EXPECT_EQ(started->upload.fields, (UploadFields{{"key", "k"}, {"policy", "p"}}));
  EXPECT_FALSE(started->poster_upload.has_value());
}

// What the service answers as the share link is copied, opened and saved; its
// picture is shown in the main window. Only web addresses pass, the picture's
// on the link's own site; anything else fails the upload.
TEST(ServiceClient, StartUploadTakesOnlyWebAddresses) {
  struct Case {
    const char* url;
    const char* image_url;
    bool accepted;
  };
  // The first two rows pass, the second showing that plain http and a port are allowed. The next
  // five have a link that is not a full web address: wrong scheme, no scheme, or no host. In the
  // last three the link is good and the picture differs from it in one part of the origin each:
  // host, scheme, then port 8443 against the default.
  const std::vector<Case> cases{
      {"https://share.example/s/1", "https://share.example/s/1/image", true},
      {"http://127.0.0.1:47800/s/1", "http://127.0.0.1:47800/s/1/image", true},
      {"javascript:alert(1)", "https://share.example/s/1/image", false},
      {"file:///etc/passwd", "https://share.example/s/1/image", false},
      {"/s/1", "/s/1/image", false},
      {"https://", "https://share.example/s/1/image", false},
      {"share.example/s/1", "share.example/s/1/image", false},
      {"https://share.example/s/1", "javascript:alert(1)", false},
      {"https://share.example/s/1", "https://elsewhere.example/1.png", false},
      {"https://share.example/s/1", "http://share.example/s/1/image", false},
      {"https://share.example/s/1", "https://share.example:8443/s/1/image", false},
  };
  for (const Case& c : cases) {
    // Building the body with the JSON library keeps it well formed whatever the addresses contain,
    // so a refusal is about the addresses and not the syntax.
    const std::string body =
        nlohmann::json{{"id", "c1"},
                       {"url", c.url},
                       {"imageUrl", c.image_url},
                       {"upload", {{"url", "https://store.example/up"}, {"fields", nlohmann::json::object()}}}}
            .dump();
    // The script reads body by reference from the server's side, so body must be declared before
    // the server and outlive it.
    ScriptedServer server([&](const ScriptedRequest&) { return reply(201, body); });
    auto started = start_upload(config_for(server), "tok-1", screenshot());
    EXPECT_EQ(started.has_value(), c.accepted) << c.url << " with " << c.image_url;
    if (!started) {
      // The kind matters as well as the refusal: Failed stands, while Unreachable would mark the
      // upload as worth another try.
      EXPECT_EQ(started.error().kind, ServiceError::Kind::Failed) << c.url;
    }
  }
}

TEST(ServiceClient, MetadataKeysAreInByteOrder) {
  EXPECT_EQ(metadata_json(screenshot()), R"({"bytes":123456,"height":1080,"takenAt":1700000000000,"width":1920})");
  // Setting duration_ms brings in two keys, "duration" and "kind", and each takes its sorted
  // place: bytes, duration, height, kind, takenAt, width.
  Metadata video{.bytes = 2000000, .width = 640, .height = 480, .taken_at = 5, .duration_ms = 7000};
  EXPECT_EQ(metadata_json(video),
            R"({"bytes":2000000,"duration":7000,"height":480,"kind":"video","takenAt":5,"width":640})");
}

TEST(ServiceClient, StartedReadsThePosterTarget) {
  // A null posterUpload counts as absent, and the unknown key "extra" is passed over. Addresses
  // such as "u" are accepted here, so the web address check of start_upload is not part of
  // read_started.
  auto with_null = read_started(
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":{}},"posterUpload":null,"extra":[1,2]})");
  ASSERT_TRUE(with_null.has_value()) << with_null.error();
  EXPECT_FALSE(with_null->poster_upload.has_value());

  auto with_poster = read_started(R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":{}},)"
                                  R"("posterUpload":{"url":"p","fields":{"Content-Type":"image/png"}}})");
  ASSERT_TRUE(with_poster.has_value()) << with_poster.error();
  ASSERT_TRUE(with_poster->poster_upload.has_value());
  // The poster has a target of its own, with its own address and fields, separate from the "x" of
  // the main upload.
  EXPECT_EQ(with_poster->poster_upload->url, "p");
  EXPECT_EQ(with_poster->poster_upload->fields.at("Content-Type"), "image/png");
}

TEST(ServiceClient, MalformedStartedIsFailed) {
  const char* bodies[] = {
      // a key given twice
      R"({"id":"a","id":"b","url":"u","imageUrl":"i","upload":{"url":"x","fields":{}}})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":{"k":"1","k":"2"}}})",
      // required keys missing
      R"({"url":"u","imageUrl":"i","upload":{"url":"x","fields":{}}})",
      R"({"id":"a","imageUrl":"i","upload":{"url":"x","fields":{}}})",
      R"({"id":"a","url":"u","upload":{"url":"x","fields":{}}})",
      R"({"id":"a","url":"u","imageUrl":"i"})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"fields":{}}})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x"}})",
      // wrong types
      R"({"id":7,"url":"u","imageUrl":"i","upload":{"url":"x","fields":{}}})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":{"key":1}}})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":{"key":null}}})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":[]}})",
      R"({"id":"a","url":"u","imageUrl":"i","upload":{"url":"x","fields":{}},"posterUpload":"p"})",
      // not an object at all
      R"(["id"])",
      R"({"id":"a")",
      "",
  };
  for (const char* body : bodies) {
    // The status is a plain 200, so the failure has to come from what the body holds and not from
    // how the status is sorted.
    ScriptedServer server([body](const ScriptedRequest&) { return reply(200, body); });
    auto started = start_upload(config_for(server), "t", screenshot());
    ASSERT_FALSE(started.has_value()) << body;
    EXPECT_EQ(started.error().kind, ServiceError::Kind::Failed) << body;
    // A failure must also say something, since the text is what a caller has to show or log.
    EXPECT_FALSE(started.error().text.empty()) << body;
  }
}

TEST(ServiceClient, UnauthorizedAndForbiddenEndTheSession) {
  // One server answers all five calls that carry a token, so each of them is held to the same rule
  // for both statuses. The body of the answer plays no part in the expected error.
  for (int status : {401, 403}) {
    ScriptedServer server([status](const ScriptedRequest&) { return reply(status, R"({"error":"x"})"); });
    const ServiceConfig config = config_for(server);
    EXPECT_EQ(start_upload(config, "t", screenshot()).error(), ServiceError::session_invalid());
    EXPECT_EQ(confirm_upload(config, "t", "id").error(), ServiceError::session_invalid());
    EXPECT_EQ(delete_capture(config, "t", "id").error(), ServiceError::session_invalid());
    EXPECT_EQ(fetch_watermark(config, "t").error(), ServiceError::session_invalid());
    EXPECT_EQ(store_watermark(config, "t", Watermark{}).error(), ServiceError::session_invalid());
  }
}

// A 5xx may pass (the captures waiting to upload are tried again); the
// service's other refusals stand, and so does 507, a full account.
TEST(ServiceClient, OtherErrorStatusesNameTheAddress) {
  for (int status : {400, 404, 409, 500, 502, 503, 507}) {
    SCOPED_TRACE(status);
    ScriptedServer server([status](const ScriptedRequest&) { return reply(status, "oops"); });
    auto fetched = fetch_watermark(config_for(server), "t");
    ASSERT_FALSE(fetched.has_value());
    // For 503 the expected text is the watermark address followed by ": status code 503"; the
    // "oops" of the body does not appear in it.
    const std::string text = server.url("/v1/watermark") + ": status code " + std::to_string(status);
    // Of the statuses listed, 500, 502 and 503 may pass; 400, 404, 409 and 507 give a lasting
    // failure.
    const bool may_pass = status >= 500 && status != 507;
    EXPECT_EQ(fetched.error(), may_pass ? ServiceError::unreachable(text) : ServiceError::failed(text));
  }
}

TEST(ServiceClient, DeleteOfAnUnknownCaptureIsFailed) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(404, R"({"error":"not_found"})"); });
  auto deleted = delete_capture(config_for(server), "t", "gone");
  ASSERT_FALSE(deleted.has_value());
  // A 404 on delete is reported and not taken as "already gone"; a caller that wants that meaning
  // has to decide it from the error.
  EXPECT_EQ(deleted.error(), ServiceError::failed(server.url("/v1/captures/gone") + ": status code 404"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  // The body is checked as well as the method, because a DELETE is allowed to carry one in HTTP
  // and this client sends none.
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(ServiceClient, ConfirmPutsWithoutBody) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(204); });
  ASSERT_TRUE(confirm_upload(config_for(server), "t", "abc").has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/v1/captures/abc");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  // A PUT without a body still states a length of 0, which tells the peer outright that nothing
  // follows the headers.
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  // With no body there is no type to name, unlike the JSON requests of start_upload and
  // store_watermark.
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(ServiceClient, IdentifiersCannotLeaveTheirPath) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(204); });
  const ServiceConfig config = config_for(server);
  // An identifier must stay one path segment. Raw "#" or "?" would end the path and "/" would
  // split it; "." and ".." are encoded whole because URL handling drops such segments. In
  // "../watermark" encoding the slash is enough, as "..%2Fwatermark" is no dot segment. "%"
  // becomes "%25" so that it is not read as an escape, and letters, digits and "-_.~" otherwise
  // stay.
  const std::pair<const char*, const char*> cases[] = {
      {"a#b", "/v1/captures/a%23b"}, {"a/b", "/v1/captures/a%2Fb"}, {"x?y=1", "/v1/captures/x%3Fy%3D1"},
      {"..", "/v1/captures/%2E%2E"}, {".", "/v1/captures/%2E"},     {"../watermark", "/v1/captures/..%2Fwatermark"},
      {"50%", "/v1/captures/50%25"}, {"a b", "/v1/captures/a%20b"}, {"Plain-id_1.2~3", "/v1/captures/Plain-id_1.2~3"},
  };
  for (const auto& [id, target] : cases) {
    // Confirm comes before delete for each identifier, and the index arithmetic below relies on
    // that order.
    ASSERT_TRUE(confirm_upload(config, "t", id).has_value()) << id;
    ASSERT_TRUE(delete_capture(config, "t", id).has_value()) << id;
  }
  const auto requests = server.requests();
  // Nine identifiers with two calls each make 18 requests. Stopping here on a mismatch keeps the
  // indexing below within range.
  ASSERT_EQ(requests.size(), std::size(cases) * 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Request 2i is the confirm and 2i + 1 the delete of case i, so "a/b" at i = 1 is found at 2
    // and 3.
    EXPECT_EQ(requests[2 * i].target, cases[i].second) << cases[i].first;
    EXPECT_EQ(requests[2 * i + 1].target, cases[i].second) << cases[i].first;
  }
  // The path builder gives the same encoding without a server, on a base address that already ends
  // in "/v1".
  EXPECT_EQ(capture_path(ServiceConfig{"https://api.example/v1"}, "a#b"), "https://api.example/v1/captures/a%23b");
}

TEST(ServiceClient, RedirectsAreNamedInTheText) {
  // Only the first address redirects. The 500 at its destination makes the call fail after the
  // redirect, so the error text has two addresses to name.
  ScriptedServer server([](const ScriptedRequest& request) {
    if (request.target == "/v1/captures") return redirect(302, "/moved");
    return reply(500);
  });
  auto started = start_upload(config_for(server), "t", screenshot());
  ASSERT_FALSE(started.has_value());
  // The relative Location is resolved against the origin, giving "/moved" and not "/v1/moved". The
  // final address comes first, the one first asked for follows in brackets, and the 500 sorts the
  // error as unreachable.
  EXPECT_EQ(started.error(), ServiceError::unreachable(server.url("/moved") + ": status code 500 (redirected from " +
                                                       server.url("/v1/captures") + ")"));
}

TEST(ServiceClient, FiveRedirectsAreFollowedButNotSix) {
  // Builds a script that redirects the given number of times before it answers. The step is read
  // from the target: "/v1/watermark" counts as 0 and "/hop3" as 3, so the script needs no state
  // between requests.
  auto chain = [](int hops) {
    return [hops](const ScriptedRequest& request) -> ScriptedReply {
      int at = 0;
      if (request.target.starts_with("/hop")) at = std::stoi(request.target.substr(4));
      // With hops = 5, steps 0 to 4 redirect and "/hop5" answers: five redirects in six requests.
      if (at < hops) return redirect(307, "/hop" + std::to_string(at + 1));
      return reply(200, R"({"text":"made it"})");
    };
  };
  ScriptedServer five(chain(5));
  auto fetched = fetch_watermark(config_for(five), "t");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(fetched->text, "made it");

  ScriptedServer six(chain(6));
  auto failed = fetch_watermark(config_for(six), "t");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ServiceError::Kind::Failed);
  // The sixth request, for "/hop5", is redirected once more, and that redirect must not be
  // followed. A seventh request would mean the limit had slipped by one.
  EXPECT_LE(six.requests().size(), 6u);
}

TEST(ServiceClient, AnAnswerThatNeverComesRunsIntoTheTimeLimit) {
  ScriptedServer headers_only([](const ScriptedRequest&) {
    // The headers promise 100 bytes and only 6 of the body arrive, so the client is left waiting
    // in mid-body although the status already says success.
    return ScriptedReply{"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n{\"id\":", true};
  });
  // This one sends not even a status line, so the wait is for the very start of the answer.
  ScriptedServer silent([](const ScriptedRequest&) { return ScriptedReply{"", true}; });
  // Neither server ever finishes its answer and both keep the connection open:
  // the call can only return through the time limit (a hang is caught by the
  // test's own time-out), and it returns a failure after the whole request
  // has reached the server.
  for (ScriptedServer* server : {&headers_only, &silent}) {
    ServiceConfig config = config_for(*server);
    // A short limit replaces the 3 s of config_for, since each of the two servers costs the test
    // the full wait.
    config.request_timeout = 400ms;
    auto started = start_upload(config, "t", screenshot());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, ServiceError::Kind::Unreachable) << "a time-out may pass";
    const auto requests = server->requests();
    // Exactly one request also shows that the client does not repeat the POST by itself after the
    // time-out; trying again is left to the caller.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /v1/captures");
  }
}

TEST(ServiceClient, SendUploadBuildsTheMultipartBody) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(204); });
  // The fields are given with "key" first, but the body below has them in byte order, where the
  // capital of "Content-Type" sorts before "key" and "policy".
  Upload target{server.url("/upload"), {{"key", "captures/1/file"}, {"Content-Type", "video/mp4"}, {"policy", "P"}}};
  // The explicit length of 16 is needed because the content starts with a zero byte, at which a
  // plain C string would end. The line break and two hyphens inside resemble the start of a
  // boundary line and must be sent unchanged.
  const auto file = bytes_of(std::string("\x00\x01video\r\n--bytes", 16));
  ASSERT_TRUE(send_upload(config_for(server), target, file).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const ScriptedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/upload");
  // The upload goes to the address the service named, which may be another host, so the session
  // token must not travel with it.
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("Expect"));
  std::smatch match;
  const std::string content_type = request.header("Content-Type");
  // The boundary is "zarn-" and 32 hex digits in the form of a version 4 UUID without hyphens: 12
  // digits, a "4", 3 digits, one of 8, 9, a or b, then 15 more.
  ASSERT_TRUE(
      std::regex_match(content_type, match,
                       std::regex("multipart/form-data; boundary=(zarn-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15})")))
      << content_type;
  // The boundary is new for each upload, so it is taken from the header and the expected body is
  // built around it.
  const std::string b = match[1];
  // The field parts come first and the file part last, its type copied from the "Content-Type"
  // field. Every line break is CRLF, and the closing boundary has two more hyphens at its end.
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"Content-Type\"\r\n\r\nvideo/mp4\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\ncaptures/1/file\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\nP\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"capture\"\r\n"
      "Content-Type: video/mp4\r\n\r\n" +
      std::string(file.begin(), file.end()) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(request.body, expected);
  // The length covers the whole multipart body with its boundaries and part headers, not just the
  // 16 bytes of the file.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));
}

TEST(ServiceClient, FilePartTypeComesOnlyFromTheExactFieldName) {
  const auto file = bytes_of("PNG");
  // The lower-case name is still sent as an ordinary field but does not set the type of the file
  // part, which falls back to image/png. No request is made, so the address is never contacted.
  Upload target{"http://x/up", {{"content-type", "video/mp4"}}};
  const std::string body = multipart_body(target, file, "zarn-b");
  EXPECT_EQ(body,
            "--zarn-b\r\nContent-Disposition: form-data; name=\"content-type\"\r\n\r\nvideo/mp4\r\n"
            "--zarn-b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"capture\"\r\n"
            "Content-Type: image/png\r\n\r\nPNG\r\n--zarn-b--\r\n");
  // Two boundaries in a row must differ; a constant one could be met inside a file and cut it
  // short.
  EXPECT_NE(new_boundary(), new_boundary());
}

TEST(ServiceClient, SendUploadRefusalIsNeverSessionInvalid) {
  // 401 and 403 come from the storage here, to a request without a token, so they say nothing
  // about the session and must not end it.
  for (int status : {401, 403, 413, 500}) {
    ScriptedServer server([status](const ScriptedRequest&) { return reply(status, "<Error/>"); });
    Upload target{server.url("/bucket"), {}};
    auto sent = send_upload(config_for(server), target, bytes_of("data"));
    ASSERT_FALSE(sent.has_value());
    const std::string text = server.url("/bucket") + ": status code " + std::to_string(status);
    // Of these only the 500 may pass; 401, 403 and 413 are lasting failures.
    EXPECT_EQ(sent.error(), status >= 500 ? ServiceError::unreachable(text) : ServiceError::failed(text));
  }
}

TEST(ServiceClient, SendUploadHasItsOwnTimeLimit) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply{"", true}; });
  ServiceConfig config = config_for(server);
  // The limit for ordinary requests is set well above the 5 s checked at the end. If send_upload
  // went by it, the call would take about 10 s and the test would fail.
  config.request_timeout = 10s;
  config.upload_timeout = 400ms;
  // A steady clock is used so that a change of the system time cannot disturb the measured span.
  const auto start = std::chrono::steady_clock::now();
  auto sent = send_upload(config, Upload{server.url("/up"), {}}, bytes_of("data"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, ServiceError::Kind::Unreachable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ServiceClient, WatermarkIsReadTolerantlyAndWrittenInOrder) {
  ScriptedServer server([](const ScriptedRequest& request) {
    // The answer has only "stamp" and an unknown nested key. The missing text is read as empty,
    // the missing logo as no value, and the unknown key is ignored.
    if (request.method == "GET") return reply(200, R"({"stamp":"iVBO","other":{"x":1}})");
    return reply(204);
  });
  const ServiceConfig config = config_for(server);
  auto fetched = fetch_watermark(config, "t");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(*fetched, (Watermark{"", std::nullopt, "iVBO"}));

  // The quotes in the text must come out escaped, and the stamp without a value must be written as
  // null and not left out.
  ASSERT_TRUE(store_watermark(config, "t", Watermark{"Hi \"you\"", "data:image/png;base64,AA", std::nullopt}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Request 0 is the GET of the fetch above, so the stored watermark is request 1.
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/v1/watermark");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // The keys go out as text, logo, stamp, which is not the byte order used for the metadata.
  EXPECT_EQ(requests[1].body, R"({"text":"Hi \"you\"","logo":"data:image/png;base64,AA","stamp":null})");

  // Tolerance ends at wrong content: a null text, a logo that is a number and a key given twice
  // are each refused, while an empty object is simply an empty watermark.
  EXPECT_FALSE(read_watermark(R"({"text":null})").has_value());
  EXPECT_FALSE(read_watermark(R"({"logo":5})").has_value());
  EXPECT_FALSE(read_watermark(R"({"text":"a","text":"b"})").has_value());
  EXPECT_EQ(read_watermark("{}").value(), Watermark{});
}

TEST(ServiceClient, ProxySettingsOfTheEnvironmentAreIgnored) {
  ScriptedServer server([](const ScriptedRequest&) { return reply(200, "{}"); });
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // The variables name a proxy on loopback port 9 and not the scripted server, so a client that
  // obeyed them would not reach the server. They are removed before the checks, so that later
  // tests in the same process do not meet them.
  auto fetched = fetch_watermark(config_for(server), "t");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_TRUE(fetched.has_value());
  // The count shows that the request came straight to the server and that the answer was not
  // obtained in some other way.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ServiceClient, NoConnectionIsUnreachableWithTheClientsText) {
  std::string url;
  {
    // The server lives only to obtain a loopback port. It is gone at the end of the block, and the
    // address kept in url then leads to a port where it no longer listens.
    ScriptedServer gone([](const ScriptedRequest&) { return reply(200); });
    url = gone.url("/v1");
  }
  ServiceConfig config{url};
  auto fetched = fetch_watermark(config, "t");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind, ServiceError::Kind::Unreachable);
  // Only the address at the front is fixed; what follows is the HTTP client's own wording, which
  // the test leaves open.
  EXPECT_TRUE(fetched.error().text.starts_with(url + "/watermark: ")) << fetched.error().text;
}

}  // namespace
}  // namespace zarn::cloud
