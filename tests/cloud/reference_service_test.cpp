// The client against a real zarn-cloud: whole uploads and what the share links
// then serve, deletion, the watermark, and sessions that end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <random>

#include "cloud/identity_client.h"
#include "cloud/service_client.h"
#include "service_clock.h"
#include "service_process.h"
#include "sign_in_helper.h"

namespace zarn::cloud {
namespace {

using testing::ServiceProcess;

// Makes a file that passes for the type its first bytes announce, a PNG unless the caller gives
// another head. The rest is pseudo-random.
std::vector<std::uint8_t> random_file(size_t size, std::string_view head = "\x89PNG\r\n\x1a\n") {
  std::vector<std::uint8_t> bytes(size);
  // Seeding with the size gives the same bytes for the same size on each run, so a failure can be
  // repeated. Two files of one size are therefore identical.
  std::mt19937 engine(static_cast<unsigned>(size));
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
  // The head is cut to the file's size, since some tests ask for less than a whole signature:
  // random_file(4) takes only the first four of its eight bytes.
  std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(std::min(head.size(), size)), bytes.begin());
  return bytes;
}

// Compares bodies without printing megabytes of them on a mismatch.
::testing::AssertionResult same_bytes(const std::string& body, const std::vector<std::uint8_t>& bytes) {
  // The string is built from the iterators, so NUL bytes in the file take part in the comparison.
  if (body == std::string(bytes.begin(), bytes.end())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << body.size() << " bytes (" << body.substr(0, 200) << "), expected "
                                       << bytes.size();
}

// GET of an absolute address on the test's service.
httplib::Result browse(const ServiceProcess& service, const std::string& url) {
  // The address must begin with the service's base address, because the path is cut out below by
  // that length alone.
  EXPECT_TRUE(url.starts_with(service.base_url())) << url;
  httplib::Client client(service.base_url());
  // The path has to go out exactly as the service issued it; encoding it here could escape it a
  // second time.
  client.set_url_encode(false);
  // The result is empty when no response came, so tests that keep it check it before they read the
  // body or headers.
  return client.Get(url.substr(service.base_url().size()));
}

// Collects six bits per character and gives out a byte whenever eight are there. For "YQ" the
// values 24 and 16 make 1552 with 12 bits; shifting right by 4 gives 97, the letter a, and the
// four bits left over are dropped.
std::string base64url_decode(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
            : c == '_'             ? 63
                                   : -1;
    // Any character outside the alphabet, padding included, ends the decoding, and what was
    // decoded so far is returned.
    if (v < 0) break;
    // Older bits may run off the top of the integer without harm: at most twelve of the lowest
    // ones are still needed at any step.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Gives each test its own running service and a signed-in account. The service is started as the
// fixture is built; SetUp then fills in the tokens and the client's configuration, which the test
// bodies pass to each call.
class ReferenceService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto signed_in = testing::sign_in(service.identity_config(), "ada@example.com", "correct horse");
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // tokens being there.
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    tokens = *signed_in;
    config = service.service_config();
  }

  ServiceProcess service;
  ServiceConfig config;
  Tokens tokens;
};

TEST_F(ReferenceService, TokensCarryTheEmail) {
  ASSERT_TRUE(tokens.refresh_token.has_value());
  EXPECT_EQ(tokens.expires_in, 3600u);
  // The id token is three parts joined by dots, and the claims are in the middle one. With dots at
  // 3 and 7 the call below takes 3 characters from position 4. The signature is not checked here.
  const std::string& id = tokens.id_token;
  const size_t first = id.find('.');
  const size_t second = id.find('.', first + 1);
  // This one check covers a missing first dot too: npos + 1 wraps to 0, so the second search runs
  // from the start and finds nothing either.
  ASSERT_NE(second, std::string::npos);
  auto payload = nlohmann::json::parse(base64url_decode(id.substr(first + 1, second - first - 1)));
  EXPECT_EQ(payload["email"], "ada@example.com");
  EXPECT_EQ(payload["aud"], "zarn0desktop0client0000001");
}

TEST_F(ReferenceService, WholeUploadAndTheShareLinkServeTheSameBytes) {
  const auto png = random_file(300'000);
  // No duration is given, which makes this a still image; the service then offers no poster
  // target.
  Metadata metadata{.bytes = png.size(), .width = 800, .height = 600, .taken_at = 1700000000000};
  auto started = start_upload(config, tokens.access_token, metadata);
  ASSERT_TRUE(started.has_value()) << started.error().text;
  EXPECT_FALSE(started->poster_upload.has_value());
  EXPECT_EQ(started->upload.fields.at("Content-Type"), "image/png");

  // Nothing is shown before the capture is confirmed.
  EXPECT_EQ(browse(service, started->url)->status, 404);
  ASSERT_TRUE(send_upload(config, started->upload, png).has_value());
  // The file has arrived by now, so this 404 shows that the confirmation, not the upload, is what
  // publishes a capture.
  EXPECT_EQ(browse(service, started->image_url)->status, 404);
  ASSERT_TRUE(confirm_upload(config, tokens.access_token, started->id).has_value());

  auto page = browse(service, started->url);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<img"), std::string::npos);
  // The page must refer to the very address that start_upload returned, which is then fetched to
  // compare the bytes.
  EXPECT_NE(page->body.find(started->image_url), std::string::npos);
  auto image = browse(service, started->image_url);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(same_bytes(image->body, png));

  // Confirming again changes nothing.
  EXPECT_TRUE(confirm_upload(config, tokens.access_token, started->id).has_value());
}

TEST_F(ReferenceService, VideoWithPoster) {
  // Spelled with its length: the size bytes are NULs, where a plain literal would end.
  const auto mp4 = random_file(1'000'000, std::string_view("\0\0\0\x20"
                                                           "ftypisom",
                                                           12));
  const auto poster = random_file(50'000);
  // The duration is what marks the capture as a video and makes the service hand out a second
  // upload target for the poster.
  Metadata metadata{.bytes = mp4.size(), .width = 640, .height = 480, .taken_at = 1, .duration_ms = 7000};
  auto started = start_upload(config, tokens.access_token, metadata);
  ASSERT_TRUE(started.has_value()) << started.error().text;
  ASSERT_TRUE(started->poster_upload.has_value());
  EXPECT_EQ(started->upload.fields.at("Content-Type"), "video/mp4");
  EXPECT_EQ(started->poster_upload->fields.at("Content-Type"), "image/png");

  // Poster and video each go to their own target, and both are sent before the single confirmation
  // that covers them.
  ASSERT_TRUE(send_upload(config, *started->poster_upload, poster).has_value());
  ASSERT_TRUE(send_upload(config, started->upload, mp4).has_value());
  ASSERT_TRUE(confirm_upload(config, tokens.access_token, started->id).has_value());

  auto page = browse(service, started->url);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<video"), std::string::npos);
  // For a video, image_url serves the poster, while the recording itself is found under the page's
  // address plus /video.
  EXPECT_NE(page->body.find("poster=\"" + started->image_url + "\""), std::string::npos);
  auto picture = browse(service, started->image_url);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(same_bytes(picture->body, poster));
  auto video = browse(service, started->url + "/video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->get_header_value("Content-Type"), "video/mp4");
  EXPECT_TRUE(same_bytes(video->body, mp4));
}

TEST_F(ReferenceService, ConfirmBeforeTheFileArrivedIsRefused) {
  auto started = start_upload(config, tokens.access_token, Metadata{.bytes = 10, .width = 1, .height = 1});
  ASSERT_TRUE(started.has_value()) << started.error().text;
  auto confirmed = confirm_upload(config, tokens.access_token, started->id);
  ASSERT_FALSE(confirmed.has_value());
  // A conflict is an ordinary failure that names the address; it must not be taken for the end of
  // the session.
  EXPECT_EQ(confirmed.error(), ServiceError::failed(capture_path(config, started->id) + ": status code 409"));
}

TEST_F(ReferenceService, AFileOfAnotherSizeIsRefused) {
  auto started = start_upload(config, tokens.access_token, Metadata{.bytes = 100, .width = 1, .height = 1});
  ASSERT_TRUE(started.has_value()) << started.error().text;
  // The size announced was 100 bytes, and one byte more or less is enough for a refusal.
  EXPECT_FALSE(send_upload(config, started->upload, random_file(101)).has_value());
  EXPECT_FALSE(send_upload(config, started->upload, random_file(99)).has_value());
  // Neither refused file may count as the arrived one, so there is still nothing to confirm.
  EXPECT_FALSE(confirm_upload(config, tokens.access_token, started->id).has_value());
  // The same target is used a third time: refused attempts do not use it up, and a file of the
  // right size still goes through.
  ASSERT_TRUE(send_upload(config, started->upload, random_file(100)).has_value());
  EXPECT_TRUE(confirm_upload(config, tokens.access_token, started->id).has_value());
}

TEST_F(ReferenceService, DeleteWithdrawsTheCapture) {
  const auto png = random_file(1000);
  auto started = start_upload(config, tokens.access_token, Metadata{.bytes = png.size(), .width = 2, .height = 2});
  ASSERT_TRUE(started.has_value()) << started.error().text;
  ASSERT_TRUE(send_upload(config, started->upload, png).has_value());
  ASSERT_TRUE(confirm_upload(config, tokens.access_token, started->id).has_value());
  // Without this check the 404s after the deletion would prove nothing, as the image might not
  // have been served at all.
  ASSERT_EQ(browse(service, started->image_url)->status, 200);

  ASSERT_TRUE(delete_capture(config, tokens.access_token, started->id).has_value());
  EXPECT_EQ(browse(service, started->url)->status, 404);
  EXPECT_EQ(browse(service, started->image_url)->status, 404);
  // Deleting twice is not silently accepted: the second call gets the 404 of an unknown capture.
  auto again = delete_capture(config, tokens.access_token, started->id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), ServiceError::failed(capture_path(config, started->id) + ": status code 404"));
  EXPECT_FALSE(confirm_upload(config, tokens.access_token, started->id).has_value());
  // The links going dead is not enough; the capture's folder must be gone from the service's disk
  // as well.
  EXPECT_FALSE(std::filesystem::exists(service.data_folder() / "files" / "captures" / started->id));
}

TEST_F(ReferenceService, AnotherAccountSeesNoneOfIt) {
  auto started = start_upload(config, tokens.access_token, Metadata{.bytes = 4, .width = 2, .height = 2});
  ASSERT_TRUE(started.has_value()) << started.error().text;
  auto other = testing::sign_in(service.identity_config(), "bob@example.com", "another password");
  ASSERT_TRUE(other.has_value()) << other.error();
  auto deleted = delete_capture(config, other->access_token, started->id);
  ASSERT_FALSE(deleted.has_value());
  // A stranger gets the same 404 as for a capture that does not exist. A 403 would also make the
  // client report the session as invalid.
  EXPECT_EQ(deleted.error().text, capture_path(config, started->id) + ": status code 404");
  EXPECT_FALSE(confirm_upload(config, other->access_token, started->id).has_value());
  // The owner still has it.
  ASSERT_TRUE(send_upload(config, started->upload, random_file(4)).has_value());
  EXPECT_TRUE(confirm_upload(config, tokens.access_token, started->id).has_value());
}

TEST_F(ReferenceService, WatermarkRoundTrip) {
  auto empty = fetch_watermark(config, tokens.access_token);
  ASSERT_TRUE(empty.has_value()) << empty.error().text;
  // An account that has stored nothing gets an empty watermark and not an error.
  EXPECT_EQ(*empty, Watermark{});

  // The text has characters of two, three and four UTF-8 bytes, so a step that damages the
  // encoding shows up. The logo is a data address, while the stamp is bare base64.
  const Watermark mine{"© Ada — 🖋", "data:image/png;base64,iVBORw0KGgo=", "iVBORw0KGgoAAAANSUhEUg=="};
  ASSERT_TRUE(store_watermark(config, tokens.access_token, mine).has_value());
  auto fetched = fetch_watermark(config, tokens.access_token);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(*fetched, mine);

  // One per account.
  auto other = testing::sign_in(service.identity_config(), "bob@example.com", "another password");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(fetch_watermark(config, other->access_token).value(), Watermark{});

  // Back to empty.
  ASSERT_TRUE(store_watermark(config, tokens.access_token, Watermark{}).has_value());
  EXPECT_EQ(fetch_watermark(config, tokens.access_token).value(), Watermark{});
}

TEST_F(ReferenceService, ARefusedWatermarkChangesNothing) {
  const Watermark first{"first", std::nullopt, std::nullopt};
  ASSERT_TRUE(store_watermark(config, tokens.access_token, first).has_value());
  // The text would be acceptable by itself; only the GIF logo is refused. If the service stored
  // field by field, the old text "first" would be lost, which the last check would catch.
  const Watermark gif{"second", "data:image/gif;base64,R0lGOD", std::nullopt};
  auto stored = store_watermark(config, tokens.access_token, gif);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().text, config.base_url + "/watermark: status code 400");
  EXPECT_EQ(fetch_watermark(config, tokens.access_token).value(), first);
}

TEST_F(ReferenceService, RevokedSessionIsRefused) {
  ASSERT_TRUE(tokens.refresh_token.has_value());
  // Shows that the access token works before the revocation, so that the refusals below can be put
  // down to it.
  ASSERT_TRUE(fetch_watermark(config, tokens.access_token).has_value());
  ASSERT_TRUE(revoke_refresh_token(service.identity_config(), *tokens.refresh_token).has_value());

  // The access token has not run out, yet it is refused: revoking the refresh token ends the whole
  // session, not just later refreshes.
  EXPECT_EQ(fetch_watermark(config, tokens.access_token).error(), ServiceError::session_invalid());
  EXPECT_EQ(start_upload(config, tokens.access_token, Metadata{.bytes = 1, .width = 1, .height = 1}).error(),
            ServiceError::session_invalid());
  auto refreshed = request_tokens(service.identity_config(),
                                  {{"grant_type", "refresh_token"}, {"refresh_token", *tokens.refresh_token}});
  ASSERT_FALSE(refreshed.has_value());
  // The revoked refresh token counts as a rejected grant, which tells the caller that trying again
  // will not help.
  EXPECT_TRUE(refreshed.error().is_rejected());
  EXPECT_EQ(refreshed.error().oauth_error, "invalid_grant");
}

TEST_F(ReferenceService, RefreshRotatesTheRefreshToken) {
  // Holds the first refresh token for both requests below, so the second one replays a token that
  // has already been exchanged.
  const FormFields grant = {{"grant_type", "refresh_token"}, {"refresh_token", *tokens.refresh_token}};
  auto refreshed = request_tokens(service.identity_config(), grant);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text;
  ASSERT_TRUE(refreshed->refresh_token.has_value());
  // A caller has to keep the new refresh token after each exchange, because the old one is refused
  // from then on.
  EXPECT_NE(*refreshed->refresh_token, *tokens.refresh_token);
  EXPECT_NE(refreshed->access_token, tokens.access_token);
  EXPECT_TRUE(fetch_watermark(config, refreshed->access_token).has_value());

  auto replayed = request_tokens(service.identity_config(), grant);
  ASSERT_FALSE(replayed.has_value());
  EXPECT_TRUE(replayed.error().is_rejected());
}

// Starts a second service with a short lifetime beside the fixture's own. It needs a sign-in of
// its own, since the fixture's tokens come from the other service.
TEST_F(ReferenceService, ExpiredAccessTokenIsRefused) {
  testing::ServiceClock clock;
  std::vector<std::string> args{"--token-lifetime", "60"};
  // Handing the clock's arguments to the service ties its time to this clock, so the test can pass
  // a minute without waiting for it.
  for (auto& arg : clock.args()) args.push_back(arg);
  ServiceProcess short_lived(args);
  auto signed_in = testing::sign_in(short_lived.identity_config(), "ada@example.com", "correct horse");
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
  EXPECT_EQ(signed_in->expires_in, 60u);
  EXPECT_TRUE(fetch_watermark(short_lived.service_config(), signed_in->access_token).has_value());
  // One second past the lifetime of 60. The same token was accepted just before, so only the time
  // has changed.
  clock.advance(std::chrono::seconds(61));
  EXPECT_EQ(fetch_watermark(short_lived.service_config(), signed_in->access_token).error(),
            ServiceError::session_invalid());
}

}  // namespace
}  // namespace zarn::cloud
