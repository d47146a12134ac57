// What a share link offers besides its page (previews, direct links,
// thumbnails, oEmbed) and what the dashboard does with captures: each address
// against a table of captures, and the forms of the dashboard as a browser
// without scripts sends them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>

#include "records/storage.h"
#include "service_clock.h"
#include "service_process.h"
#include "shared_captures.h"
#include "sign_in_helper.h"
#include "test_storage.h"

namespace zarn::server {
namespace {

using namespace std::chrono_literals;
using cloud::testing::ServiceProcess;
using nlohmann::json;
using testing::mp4_file;
using testing::real_png;
using testing::Shared;

// Opens as a PNG by its signature, but is nothing more.
std::string broken_png(std::size_t size) {
  // The explicit length 8 keeps exactly the signature bytes. `size` must be at least 8, since
  // `size - 8` is unsigned and would wrap to a huge count.
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size - 8, 'x');
  return bytes;
}

// A PNG header claiming `side` × `side` pixels, with no pixels after it.
std::string claimed_png(std::uint32_t side) {
  // The checksum of a PNG chunk covers its type and data but not its length, so the chunk starts
  // at the type here and the length is put in front of it later.
  std::string chunk = "IHDR";
  // Two rounds write the same number as width and then height, high byte first: 100000 is
  // 0x000186A0 and gives 00 01 86 A0.
  for (int i = 0; i < 2; ++i)
    chunk += {char(side >> 24), char(side >> 16 & 255), char(side >> 8 & 255), char(side & 255)};
  // These 5 bytes follow the 8 of width and height, which makes the 13 (0x0d) bytes of data that
  // the length below states. The count is passed because the literal holds zero bytes, where a
  // plain C string would end.
  chunk += std::string("\x08\x02\0\0\0", 5);
  // The checksum is a real one, so a decoder cannot turn the header down for a bad sum and has to
  // deal with the size it claims.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + chunk;
  png += {char(crc >> 24), char(crc >> 16 & 255), char(crc >> 8 & 255), char(crc & 255)};
  return png + std::string(64, '\0');
}

// Width and height from a PNG's IHDR.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
  // Without the cast to unsigned char, a byte above 127 could be widened as a negative number and
  // overwrite the higher bytes already gathered.
  auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  // The signature (8), chunk length (4) and type (4) put the width at 16 and the height at 20, so
  // 24 bytes are needed. A shorter string, such as the empty body of a failed request, gives 0 × 0
  // and fails the comparison instead of being read past its end.
  return png.size() < 24 ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : std::pair{big_endian(16), big_endian(20)};
}

std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }

// The content of a <meta property|name="key"> of a page, in page order.
std::vector<std::string> meta_values(const std::string& page, const std::string& key) {
  // Values found under `property` come before those under `name`; page order holds within each of
  // the two. The quote after the key keeps "og:image" from also matching "og:image:width". Values
  // are returned as written in the HTML, with entities left in place.
  std::vector<std::string> values;
  for (const char* attribute : {"property", "name"}) {
    const std::string start = "<meta " + std::string(attribute) + "=\"" + key + "\" content=\"";
    for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
      const std::size_t from = at + start.size();
      values.push_back(page.substr(from, page.find('"', from) - from));
    }
  }
  return values;
}

// Gives each test its own service process and clock, with helpers for the two ways in: access
// tokens, as the desktop program uses them, and a session cookie with forms, as a browser does.
// Captures are shared with a token through `sharer` and then looked at over plain HTTP. The
// helpers report failures with EXPECT and return something empty, so a test goes on after a failed
// step and may report later failures that follow from it.
class ServiceLinks : public ::testing::Test {
 protected:
  // `sweep_interval`: seconds between the timed sweeps; an hour keeps them
  // out of a test.
  explicit ServiceLinks(const std::string& sweep_interval = "3600")
      : service(with(clock.args(), {"--sweep-interval", sweep_interval})), http(service.base_url()) {}

  // Static because the constructor calls it before the members it initializes exist. `args` is
  // taken by value, so the list it extends is its own.
  static std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // A token can expire when a test advances the clock, so sign in again after a jump instead of
  // reusing an earlier one.
  std::string sign_in(const std::string& email = "ada@example.com") {
    auto tokens = cloud::testing::sign_in(service.identity_config(), email, "correct horse");
    EXPECT_TRUE(tokens.has_value()) << tokens.error();
    return tokens ? tokens->access_token : "";
  }

  // The width and height are what the service is told, not what is read from the file. A test that
  // checks sizes must pass the real ones.
  Shared share(const std::string& token, const std::string& file, CaptureKind kind, const std::string& poster = {},
               std::uint32_t width = 640, std::uint32_t height = 400) {
    return sharer.share(token, file, kind, poster, width, height);
  }

  // A browser signed in to the dashboard: its cookies.
  httplib::Headers dashboard_browser(const std::string& email = "ada@example.com") {
    // Opened without a cookie, the dashboard answers with the sign-in form, which is filled in and
    // sent. The session is the part of Set-Cookie before the first semicolon; the attributes after
    // it are not sent back by a browser.
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard");
    EXPECT_TRUE(form.has_value());
    auto signed_in = cloud::testing::send_form(service.base_url(), form.value_or(cloud::testing::PageForm{}),
                                               {{"email", email}, {"password", "correct horse"}});
    EXPECT_EQ(signed_in->status, 303);
    const std::string session = signed_in->get_header_value("Set-Cookie");
    return {{"Cookie", session.substr(0, session.find(';'))}};
  }

  // Posts a dashboard form to `action` with the token the dashboard's page gave.
  httplib::Result dashboard_post(const httplib::Headers& browser, const std::string& action, httplib::Params fields) {
    // The page is opened anew for each post, with this browser's cookie, so that its token belongs
    // to the same session. Only the action is replaced, which lets one form's token serve for any
    // dashboard address.
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard", browser);
    EXPECT_TRUE(form.has_value());
    cloud::testing::PageForm page = form.value_or(cloud::testing::PageForm{});
    page.action = action;
    return cloud::testing::send_form(service.base_url(), page, fields);
  }

  // The status of an address, following a redirect to the bucket.
  int status_of(const std::string& url) {
    // The client does not follow redirects by itself, so a 302 is seen here and followed by hand.
    // Other redirects, such as a 303, are returned as they are. No answer at all gives 0, which
    // equals no status a test expects.
    auto answer = http.Get(path_of(url));
    if (!answer) return 0;
    if (answer->status != 302) return answer->status;
    return fetch(answer->get_header_value("Location")).first;
  }

  // Status and body of a whole address, anywhere.
  static std::pair<int, std::string> fetch(const std::string& url) {
    // The redirect leads to another host, so a new client is made for the part before the path.
    // The rest is passed on with its query, which carries the signature of a bucket address.
    const std::size_t path_at = url.find('/', url.find("://") + 3);
    auto answer = httplib::Client(url.substr(0, path_at)).Get(url.substr(path_at));
    return answer ? std::pair{answer->status, answer->body} : std::pair{0, std::string()};
  }

  // The body behind a direct link, following a redirect to the bucket.
  std::string body_of(const std::string& url) {
    // Any status but 200 or 302 gives an empty string, so an error page is never compared as if it
    // were the file.
    auto answer = http.Get(path_of(url));
    if (answer && answer->status == 302) return fetch(answer->get_header_value("Location")).second;
    return answer && answer->status == 200 ? answer->body : "";
  }

  bool any_file_left(const std::string& id) { return testing::any_file_left(service, id); }

  // The order of these members matters: the clock's arguments start the service, and the service's
  // address is needed for the client and by the sharer. They are destroyed in reverse, so the
  // service outlives those that use it.
  cloud::testing::ServiceClock clock;
  ServiceProcess service;
  httplib::Client http;
  testing::CaptureSharer sharer{service};
};

// Builds captures in different states, then runs one table of addresses over them before and after
// the clock passes the expiry. The order of the setup decides which capture expires.
TEST_F(ServiceLinks, EveryAddressAnswersForALiveCaptureOnlyAndExpiredFilesAreSwept) {
  const std::string ada = sign_in();
  const std::string bob = sign_in("bob@example.com");
  const httplib::Headers browser = dashboard_browser();
  const Shared picture = share(ada, real_png(640, 400), CaptureKind::Picture);
  const Shared video = share(ada, mp4_file(4000), CaptureKind::Video, real_png(320, 200), 320, 200);
  const Shared withdrawn = share(ada, real_png(64, 40), CaptureKind::Picture);
  const Shared bobs = share(bob, real_png(64, 40), CaptureKind::Picture);
  // The lifetime applies to captures shared from now on. Those shared above have no expiry and
  // must still answer after the jump of the clock.
  ASSERT_EQ(dashboard_post(browser, "/dashboard/settings", {{"lifetime", "1d"}})->status, 303);
  const Shared expiring = share(ada, real_png(64, 40), CaptureKind::Picture);
  ASSERT_TRUE(cloud::delete_capture(service.service_config(), ada, withdrawn.id).has_value());
  // Bob's capture is his own: Ada's token cannot withdraw it.
  EXPECT_FALSE(cloud::delete_capture(service.service_config(), ada, bobs.id).has_value());

  // The oEmbed entry is a bare path and the others are absolute addresses. `check` tells them
  // apart by the leading slash, because `path_of` needs a host to skip.
  auto addresses = [](const Shared& s) {
    return std::vector<std::pair<std::string, std::string>>{
        {"page", s.page},
        {"picture", s.page + ".png"},
        {"video", s.page + ".mp4"},
        {"thumbnail", s.page + "/thumbnail.png"},
        {"oembed", "/oembed?url=" + httplib::detail::encode_query_param(s.page) + "&format=json"}};
  };
  // `capture` points at a local of the test, which outlives the table. An empty `expected`
  // therefore means that each of the five addresses must answer 404.
  struct Case {
    const char* name;
    const Shared* capture;
    std::map<std::string, int> expected;  // by address; 404 when left out
  };
  // No "video" here: the .mp4 address of a picture must be 404, which `check` assumes for a name
  // that is left out.
  const std::map<std::string, int> live_picture = {
      {"page", 200}, {"picture", 200}, {"thumbnail", 200}, {"oembed", 200}};
  const std::map<std::string, int> live_video = {
      {"page", 200}, {"picture", 200}, {"video", 200}, {"thumbnail", 200}, {"oembed", 200}};
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      for (const auto& [name, url] : addresses(*c.capture)) {
        const auto found = c.expected.find(name);
        const int status = url.starts_with("/") ? http.Get(url)->status : status_of(url);
        EXPECT_EQ(status, found == c.expected.end() ? 404 : found->second) << c.name << ", " << name;
      }
    }
  };
  check({{"a picture", &picture, live_picture},
         {"a video", &video, live_video},
         {"a withdrawn picture", &withdrawn, {}},
         {"another account's picture", &bobs, live_picture},
         {"a picture that expires tomorrow", &expiring, live_picture}});

  // Shared while the lifetime is still one day, so it expires together with `expiring`. It is used
  // for the removal by hand below, and `expiring` to show that nothing else deletes files.
  const Shared expiring_too = share(ada, real_png(64, 40), CaptureKind::Picture);
  // 25 hours is one more than the lifetime of 1d, so the result does not hang on the exact moment
  // of expiry.
  clock.advance(std::chrono::hours(25));
  check({{"a picture", &picture, live_picture},
         {"an expired picture", &expiring, {}},
         {"another expired picture", &expiring_too, {}}});
  // Expiry alone stops the addresses from answering; the bytes stay until a sweep or a removal.
  // With sweeps an hour apart, the jump of the clock must not set one off.
  EXPECT_TRUE(any_file_left(expiring.id)) << "deleted with no sweep";
  // The desktop program's removal of an expired capture succeeds, so that its entry goes.
  const std::string later = sign_in();  // the clock's jump expired the tokens too
  EXPECT_TRUE(cloud::delete_capture(service.service_config(), later, expiring_too.id).has_value());
  EXPECT_FALSE(any_file_left(expiring_too.id));
}

// The sweeps run every second here.
class ServiceSweptLinks : public ServiceLinks {
 protected:
  ServiceSweptLinks() : ServiceLinks("1") {}
};

// Here the files must go with no request asking for it, while a capture shared before the lifetime
// was set stays. The sweep runs on real seconds, so the test has to wait for it.
TEST_F(ServiceSweptLinks, TheFilesOfExpiredCapturesGoOnTheTimer) {
  const std::string ada = sign_in();
  const Shared kept = share(ada, real_png(64, 40), CaptureKind::Picture);
  ASSERT_EQ(dashboard_post(dashboard_browser(), "/dashboard/settings", {{"lifetime", "1d"}})->status, 303);
  const Shared expiring = share(ada, real_png(64, 40), CaptureKind::Picture);
  // A video has a poster and a thumbnail besides its file, so this shows whether a sweep takes the
  // whole capture.
  const Shared video = share(ada, mp4_file(4000), CaptureKind::Video, real_png(32, 20), 32, 20);
  clock.advance(std::chrono::hours(25));
  // Asks every 100 ms and stops as soon as both are gone, giving up after 50 rounds. A fixed sleep
  // would be slower in the usual case; the checks below decide whether the test passes.
  for (auto waited = 0ms; waited < 5s && (any_file_left(expiring.id) || any_file_left(video.id)); waited += 100ms) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(any_file_left(expiring.id));
  EXPECT_FALSE(any_file_left(video.id)) << "a poster or thumbnail was left";
  EXPECT_TRUE(any_file_left(kept.id));
  EXPECT_EQ(status_of(kept.page), 200);
  // A new token is needed, since the old one expired with the jump and would make the call fail
  // for the wrong reason. Unlike an expired capture that is not yet swept, a swept one can no
  // longer be removed.
  EXPECT_FALSE(cloud::delete_capture(service.service_config(), sign_in(), expiring.id).has_value()) << "swept, gone";
}

TEST_F(ServiceLinks, DirectLinksServeTheFileWithStrongCachingAndRanges) {
  const std::string ada = sign_in();
  const Shared picture = share(ada, real_png(640, 400), CaptureKind::Picture);
  const Shared video = share(ada, mp4_file(4000), CaptureKind::Video, real_png(320, 200), 320, 200);
  EXPECT_EQ(body_of(picture.page + ".png"), picture.file);
  EXPECT_EQ(body_of(video.page + ".mp4"), video.file);
  EXPECT_EQ(body_of(video.page + ".png"), video.poster) << "a video's picture is its poster";

  // Asked without following a redirect, because the headers of the first answer are what matters.
  // Whether it is a 302 or a 200 depends on the storage the service was started with.
  auto first = http.Get(path_of(picture.page + ".png"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_header_value("X-Content-Type-Options"), "nosniff");
  if (first->status == 302) {
    // From a bucket: a signed address that lives beyond a crawler's fetch, never kept.
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(first->get_header_value("Location").find("X-Amz-Expires=300"), std::string::npos);
    // The rest checks headers, revalidation and ranges of a file sent by the service itself;
    // behind a redirect the bucket answers those.
    return;
  }
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(first->get_header_value("Content-Length"), std::to_string(picture.file.size()));
  EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=86400, immutable");
  const std::string etag = first->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  // The header may list several tags, and the matching one is put second so that comparing the
  // whole header with the tag is not enough.
  auto revalidated = http.Get(path_of(picture.page + ".png"), {{"If-None-Match", "\"other\", " + etag}});
  EXPECT_EQ(revalidated->status, 304);
  EXPECT_TRUE(revalidated->body.empty());
  EXPECT_NE(http.Get(path_of(video.page + ".png"))->get_header_value("ETag"), etag);

  // Both ends of a byte range are included, so 100-199 is 100 bytes, the same as `substr(100,
  // 100)`.
  auto part = http.Get(path_of(video.page + ".mp4"), {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(part->body, video.file.substr(100, 100));
  // The video has 4000 bytes, so a range that starts at 9000 has nothing to give and must be
  // refused, not answered with the whole file.
  EXPECT_EQ(http.Get(path_of(video.page + ".mp4"), {{"Range", "bytes=9000-"}})->status, 416);
}

TEST_F(ServiceLinks, ThumbnailsAreMadeAtConfirmationAndAPictureThatDoesNotDecodeIsStillShared) {
  const std::string ada = sign_in();
  // The sizes lie on both sides of the thumbnail's width of 320: one has to shrink, the other has
  // to keep its size.
  const Shared wide = share(ada, real_png(1000, 500), CaptureKind::Picture, {}, 1000, 500);
  const Shared small = share(ada, real_png(200, 100), CaptureKind::Picture, {}, 200, 100);
  const Shared broken = share(ada, broken_png(300), CaptureKind::Picture);
  // A few bytes claiming ten billion pixels are not decoded.
  const Shared bomb = share(ada, claimed_png(100000), CaptureKind::Picture);
  EXPECT_EQ(status_of(bomb.page), 200);
  EXPECT_EQ(status_of(bomb.page + "/thumbnail.png"), 404);
  // The width goes from 1000 to 320 and the height keeps the proportion: 500 × 320 / 1000 = 160.
  EXPECT_EQ(png_size(body_of(wide.page + "/thumbnail.png")), (std::pair<std::uint32_t, std::uint32_t>{320, 160}));
  EXPECT_EQ(png_size(body_of(small.page + "/thumbnail.png")), (std::pair<std::uint32_t, std::uint32_t>{200, 100}))
      << "a small picture is not blown up";
  EXPECT_EQ(status_of(broken.page), 200);
  EXPECT_EQ(status_of(broken.page + "/thumbnail.png"), 404);

  // Offered as a second og:image, after the picture itself.
  const std::string page = http.Get(path_of(wide.page))->body;
  EXPECT_EQ(meta_values(page, "og:image"),
            (std::vector<std::string>{wide.page + ".png", wide.page + "/thumbnail.png"}));
  // Each width and height belongs to the image at the same place in the list above, so the order
  // is part of what is checked: 1000 × 500 for the picture, 320 × 160 for the thumbnail.
  EXPECT_EQ(meta_values(page, "og:image:width"), (std::vector<std::string>{"1000", "320"}));
  EXPECT_EQ(meta_values(page, "og:image:height"), (std::vector<std::string>{"500", "160"}));
  // With no thumbnail made, the page must not offer an address that would answer 404; the picture
  // itself is the one image left.
  EXPECT_EQ(meta_values(http.Get(path_of(broken.page))->body, "og:image").size(), 1u);
}

TEST_F(ServiceLinks, OEmbedDescribesThisServicesLinksOnly) {
  const std::string ada = sign_in();
  const Shared picture = share(ada, real_png(640, 400), CaptureKind::Picture);
  const Shared video = share(ada, mp4_file(4000), CaptureKind::Video, real_png(320, 200), 320, 200);
  auto oembed = [&](const std::string& query) { return http.Get("/oembed?" + query); };
  // The address is encoded as one value, so that its own punctuation is not read as part of the
  // outer query.
  auto url = [](const std::string& address) { return "url=" + httplib::detail::encode_query_param(address); };

  const json photo = json::parse(oembed(url(picture.page) + "&format=json")->body);
  EXPECT_EQ(photo["type"], "photo");
  EXPECT_EQ(photo["version"], "1.0");
  EXPECT_EQ(photo["url"], picture.page + ".png");
  EXPECT_EQ(photo["width"], 640);
  EXPECT_EQ(photo["height"], 400);
  EXPECT_EQ(photo["provider_name"], "Screen ZARN");
  EXPECT_EQ(photo["thumbnail_url"], picture.page + "/thumbnail.png");
  // The direct link is accepted as well as the page's address. At a `maxwidth` of 320 the 640 ×
  // 400 picture is halved, so the height becomes 200 though only the width was limited.
  const json fitted = json::parse(oembed(url(picture.page + ".png") + "&maxwidth=320")->body);
  EXPECT_EQ(fitted["width"], 320);
  EXPECT_EQ(fitted["height"], 200);

  // A player card frames the video's page; the picture's page stays unframed.
  auto video_page = http.Get(path_of(video.page));
  EXPECT_FALSE(video_page->has_header("X-Frame-Options"));
  EXPECT_NE(video_page->get_header_value("Content-Security-Policy").find("frame-ancestors *"), std::string::npos);
  EXPECT_EQ(http.Get(path_of(picture.page))->get_header_value("X-Frame-Options"), "DENY");

  const json clip = json::parse(oembed(url(video.page))->body);
  EXPECT_EQ(clip["type"], "video");
  EXPECT_NE(clip["html"].get<std::string>().find("src=\"" + video.page + ".mp4\""), std::string::npos);

  // The last part of the page's address, put behind foreign hosts below, so that those addresses
  // fail for their host and not for an unknown capture.
  const std::string share = picture.page.substr(picture.page.rfind('/') + 1);
  // In turn: a real capture on another host, an address of this service that is no share link, a
  // share link to nothing, and a host whose name merely begins with this service's address. The
  // last one would pass a plain comparison of the beginning.
  for (const std::string& foreign :
       {"https://elsewhere.example/s/" + share, service.base_url() + "/dashboard", service.base_url() + "/s/nothing",
        service.base_url() + ".evil.example/s/" + share}) {
    EXPECT_EQ(oembed(url(foreign))->status, 404) << foreign;
  }
  // A format the service does not offer is told apart from an unknown address: 501 and not 404,
  // even though the capture exists.
  EXPECT_EQ(oembed(url(picture.page) + "&format=xml")->status, 501);

  // The discovery link in the page leads to the same answer.
  const std::string page = http.Get(path_of(picture.page))->body;
  const std::string start = "type=\"application/json+oembed\" href=\"";
  const std::size_t at = page.find(start);
  ASSERT_NE(at, std::string::npos);
  std::string discovery = page.substr(at + start.size(), page.find('"', at + start.size()) - at - start.size());
  // The address stands in an HTML attribute, where & is written as &amp;. Left that way, the
  // second parameter would be named "amp;format". Each replacement shortens the string by four
  // characters, so the loop ends.
  for (std::size_t amp; (amp = discovery.find("&amp;")) != std::string::npos;) discovery.replace(amp, 5, "&");
  EXPECT_EQ(json::parse(http.Get(path_of(discovery))->body), photo);
}

// Follows the forms through paging, withdrawal and expiry. Steps on the same captures build on
// each other: 0 and 1 are withdrawn, and 2 to 4 must survive that to be used for the expiry at the
// end.
TEST_F(ServiceLinks, TheDashboardListsWithdrawsAndExpiresWithItsFormsOnly) {
  const std::string ada = sign_in();
  std::vector<Shared> shared;
  // 51 is one more than a page holds, so the oldest capture, `shared[0]`, is alone on page 2 while
  // the newest is on page 1.
  for (int i = 0; i < 51; ++i) shared.push_back(share(ada, real_png(16, 10), CaptureKind::Picture, {}, 16, 10));
  const httplib::Headers browser = dashboard_browser();
  auto listed = [&](const std::string& query, const Shared& s) {
    return http.Get("/dashboard" + query, browser)->body.find("value=\"" + s.id + "\"") != std::string::npos;
  };
  // Newest first, 50 a page.
  EXPECT_TRUE(listed("", shared.back()));
  EXPECT_FALSE(listed("", shared.front()));
  EXPECT_TRUE(listed("?page=2", shared.front()));
  EXPECT_FALSE(listed("?page=2", shared.back()));

  // The field name is repeated once for each ticked capture, as a browser sends checkboxes;
  // `Params` is a multimap and keeps both.
  const httplib::Params chosen = {{"capture", shared[0].id}, {"capture", shared[1].id}, {"action", "withdraw"}};
  // Without the page's token, or from another site, nothing is done.
  httplib::Params confirmed = chosen;
  confirmed.emplace("confirm", "yes");
  // The cookie is valid and the confirmation is there, so what is refused is the missing token
  // alone.
  EXPECT_EQ(http.Post("/dashboard/captures", browser, confirmed)->status, 403);
  // Done by hand and not with `dashboard_post`, because the Origin header has to be changed. The
  // token is valid this time, so the foreign origin must be enough for a refusal.
  auto form = cloud::testing::open_form(service.base_url() + "/dashboard", browser);
  ASSERT_TRUE(form.has_value());
  form->headers.emplace("Origin", "https://elsewhere.example");
  form->action = "/dashboard/captures";
  EXPECT_EQ(cloud::testing::send_form(service.base_url(), *form, confirmed)->status, 403);
  // Asked first; withdrawn once confirmed.
  auto asked = dashboard_post(browser, "/dashboard/captures", chosen);
  // A 200 with a question means nothing was changed yet, which the page still answering shows; the
  // 303 comes after the work is done.
  EXPECT_EQ(asked->status, 200);
  EXPECT_NE(asked->body.find("Withdraw 2 captures?"), std::string::npos);
  EXPECT_EQ(status_of(shared[0].page), 200);
  EXPECT_EQ(dashboard_post(browser, "/dashboard/captures", confirmed)->status, 303);
  EXPECT_EQ(status_of(shared[0].page), 404);
  EXPECT_EQ(status_of(shared[1].page + ".png"), 404);
  EXPECT_EQ(status_of(shared[2].page), 200);

  // Another account's capture is passed over.
  const httplib::Headers bob = dashboard_browser("bob@example.com");
  // The token and confirmation are Bob's own and valid. The request is not an error, but the
  // redirect reports that nothing was done.
  EXPECT_EQ(dashboard_post(bob, "/dashboard/captures",
                           {{"capture", shared[2].id}, {"action", "withdraw"}, {"confirm", "yes"}})
                ->get_header_value("Location"),
            "/dashboard?done=none");
  EXPECT_EQ(status_of(shared[2].page), 200);

  // A capture's own expiry; "never" takes it away again.
  EXPECT_EQ(
      dashboard_post(browser, "/dashboard/captures",
                     {{"capture", shared[2].id}, {"capture", shared[3].id}, {"action", "expire"}, {"expire_in", "1d"}})
          ->status,
      303);
  EXPECT_EQ(dashboard_post(browser, "/dashboard/captures",
                           {{"capture", shared[3].id}, {"action", "expire"}, {"expire_in", "never"}})
                ->status,
            303);
  EXPECT_EQ(dashboard_post(browser, "/dashboard/captures",
                           {{"capture", shared[4].id}, {"action", "expire"}, {"expire_in", "soon"}})
                ->status,
            400);
  clock.advance(std::chrono::hours(25));
  EXPECT_EQ(status_of(shared[2].page), 404);
  EXPECT_EQ(status_of(shared[3].page), 200);
  EXPECT_EQ(status_of(shared[4].page), 200);
}

// Shares two captures that belong in the archive and two that do not: one withdrawn and one of
// another account. The archive must then hold exactly two entries.
TEST_F(ServiceLinks, DownloadAllIsAZipOfEveryLiveCapture) {
  const std::string ada = sign_in();
  const Shared picture = share(ada, real_png(64, 40), CaptureKind::Picture);
  // The size is chosen with the range at the end in mind: that starts at byte 50000, and `substr`
  // would throw if the archive were shorter.
  const Shared video = share(ada, mp4_file(70000), CaptureKind::Video, real_png(32, 20), 32, 20);
  const Shared withdrawn = share(ada, real_png(8, 8), CaptureKind::Picture);
  ASSERT_TRUE(cloud::delete_capture(service.service_config(), ada, withdrawn.id).has_value());
  share(sign_in("bob@example.com"), real_png(9, 9), CaptureKind::Picture);
  const httplib::Headers browser = dashboard_browser();
  EXPECT_EQ(http.Get("/dashboard/captures.zip")->status, 303) << "signed out";
  auto archive = http.Get("/dashboard/captures.zip", browser);
  ASSERT_EQ(archive->status, 200);
  EXPECT_EQ(archive->get_header_value("Content-Type"), "application/zip");
  EXPECT_NE(archive->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

  // Read back by Python's zipfile, which checks every entry's checksum.
  const auto folder = service.data_folder().parent_path();
  const auto zip = folder / "all.zip";
  { std::ofstream(zip, std::ios::binary) << archive->body; }
  // The script is passed to the shell in double quotes, so it may contain only single quotes.
  // Contents are written as hex because JSON text cannot carry arbitrary bytes. A failed assert
  // ends Python with a nonzero status, which the check of `system` catches.
  const std::string script =
      "import sys,zipfile,json\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
      "json.dump({i.filename: z.read(i).hex() for i in z.infolist()}, open(sys.argv[2],'w'))\n";
  const auto listing = folder / "all.json";
  ASSERT_EQ(std::system(("python3 -c \"" + script + "\" " + zip.string() + " " + listing.string()).c_str()), 0);
  const json entries = json::parse(std::ifstream(listing));
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  // Two digits per byte, high half first, to match Python's `hex()`: 0xA7 becomes "a7". The
  // unsigned type keeps the index from being negative.
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  // The end of an entry's name is a hyphen, the first 8 characters of the id and the extension;
  // what comes before is not checked. `found` is needed because a missing entry would otherwise
  // just skip the comparison.
  for (const Shared* s : {&picture, &video}) {
    const std::string suffix = std::string("-") + s->id.substr(0, 8) + (s == &video ? ".mp4" : ".png");
    bool found = false;
    for (const auto& [name, bytes] : entries.items()) {
      if (!name.ends_with(suffix)) continue;
      found = true;
      EXPECT_EQ(bytes.get<std::string>(), hex(s->file)) << name;
    }
    EXPECT_TRUE(found) << suffix;
  }
  // A range of it, as a resumed download asks, is the same bytes.
  httplib::Headers resuming = browser;
  // The second request must produce the same archive byte for byte, or the two halves of a resumed
  // download would not fit together.
  resuming.emplace("Range", "bytes=50000-");
  auto part = http.Get("/dashboard/captures.zip", resuming);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, archive->body.substr(50000));
}

// Looks at what is left of an account from each side (pages, stored files, access token and
// session), with Bob's capture and token as the measure that nothing else was touched.
TEST_F(ServiceLinks, DeletingTheAccountTakesEveryCaptureFileAndToken) {
  const std::string ada = sign_in();
  const Shared picture = share(ada, real_png(64, 40), CaptureKind::Picture);
  const Shared video = share(ada, mp4_file(4000), CaptureKind::Video, real_png(32, 20), 32, 20);
  const std::string bob = sign_in("bob@example.com");
  const Shared bobs = share(bob, real_png(9, 9), CaptureKind::Picture);
  const httplib::Headers browser = dashboard_browser();

  // Without the confirmation this only asks, and names the number of captures that would go; the
  // next lines make sure that they are still there and that a cookie without the page's token
  // cannot confirm.
  auto asked = dashboard_post(browser, "/dashboard/delete-account", {});
  EXPECT_EQ(asked->status, 200);
  EXPECT_NE(asked->body.find("2 captures"), std::string::npos);
  EXPECT_EQ(status_of(picture.page), 200) << "deleted before it was confirmed";
  EXPECT_EQ(http.Post("/dashboard/delete-account", browser, httplib::Params{{"confirm", "yes"}})->status, 403);

  auto deleted = dashboard_post(browser, "/dashboard/delete-account", {{"confirm", "yes"}});
  EXPECT_EQ(deleted->status, 200);
  // A Max-Age of 0 tells the browser to drop its session cookie at once.
  EXPECT_NE(deleted->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  for (const Shared* s : {&picture, &video}) {
    EXPECT_EQ(status_of(s->page), 404);
    EXPECT_EQ(status_of(s->page + ".png"), 404);
    EXPECT_FALSE(any_file_left(s->id));
  }
  auto refused = cloud::fetch_watermark(service.service_config(), ada);
  EXPECT_FALSE(refused.has_value()) << "the account's token still works";
  // The old cookie is sent again on purpose: the session must have ended in the service too, not
  // just in the browser.
  EXPECT_EQ(http.Get("/dashboard", browser)->body.find("Signed in as"), std::string::npos);
  EXPECT_EQ(status_of(bobs.page), 200);
  EXPECT_TRUE(cloud::fetch_watermark(service.service_config(), bob).has_value());
}

// What a service from before expiry and thumbnails left: its data folder or
// database without their columns (taken away again here). The next start
// adds them, and the captures it kept are served and can be given an expiry.
TEST(ServiceMigration, OlderRecordsGainExpiryAndThumbnailsAndKeepTheirCaptures) {
  // `mkdtemp` writes the name it chose over the X's in place, so it needs the string's own
  // writable buffer, and `folder` holds the real path afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "zarn-migration.XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::vector<std::string> args = {"--data", (std::filesystem::path(folder) / "data").string()};
  // Storage with a bucket keeps its records in PostgreSQL too, so anything but the embedded kind
  // takes this branch.
  const bool postgres = cloud::testing::service_storage() != cloud::testing::ServiceStorage::Embedded;
  std::string database;
  if (postgres) {
    database = cloud::testing::fresh_postgres_database();
    args.insert(args.end(), {"--database", database});
  }
  Shared kept;
  {
    // The inner block ends the first service before its records are altered from outside. `kept`
    // is declared outside it because the second run looks for the same capture.
    ServiceProcess older(args);
    testing::CaptureSharer sharer(older);
    auto tokens = cloud::testing::sign_in(older.identity_config(), "ada@example.com", "correct horse");
    ASSERT_TRUE(tokens.has_value());
    kept = sharer.share(tokens->access_token, real_png(64, 40), CaptureKind::Picture, {}, 64, 40);
  }
  if (postgres) {
    // The row for version 3 is deleted along with the columns, so that the recorded version agrees
    // with the tables when the service starts again.
    cloud::testing::run_sql(database,
                            "DROP INDEX captures_by_expiry; ALTER TABLE captures DROP COLUMN expires_at, DROP COLUMN "
                            "thumbnail_stored; ALTER TABLE accounts DROP COLUMN capture_lifetime; DELETE FROM "
                            "schema_version WHERE version = 3");
  } else {
    // The index goes first because SQLite refuses to drop a column that an index still uses.
    const std::string script =
        "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nc.executescript('DROP INDEX captures_by_expiry; ALTER "
        "TABLE captures DROP COLUMN expires_at; ALTER TABLE captures DROP COLUMN thumbnail_stored; ALTER TABLE "
        "accounts DROP COLUMN capture_lifetime')\n";
    const std::string file = (std::filesystem::path(folder) / "data" / "zarn-cloud.sqlite3").string();
    ASSERT_EQ(std::system(("python3 -c \"" + script + "\" " + file).c_str()), 0);
  }
  {
    // Started with the same arguments, so it opens the same records. Just the path of the kept
    // page is used, since its address names the host and port of the first run.
    ServiceProcess service(args);
    httplib::Client http(service.base_url());
    const std::string page = path_of(kept.page);
    EXPECT_EQ(http.Get(page)->status, 200);
    auto form = cloud::testing::open_form(service.base_url() + "/dashboard");
    ASSERT_TRUE(form.has_value());
    auto signed_in = cloud::testing::send_form(service.base_url(), *form,
                                               {{"email", "ada@example.com"}, {"password", "correct horse"}});
    const std::string session = signed_in->get_header_value("Set-Cookie");
    const httplib::Headers browser = {{"Cookie", session.substr(0, session.find(';'))}};
    auto dashboard = cloud::testing::open_form(service.base_url() + "/dashboard", browser);
    ASSERT_TRUE(dashboard.has_value());
    dashboard->action = "/dashboard/captures";
    // Setting an expiry writes to a column that was taken away, so this shows that the column is
    // back and usable for a capture from before.
    EXPECT_EQ(cloud::testing::send_form(service.base_url(), *dashboard,
                                        {{"capture", kept.id}, {"action", "expire"}, {"expire_in", "1d"}})
                  ->get_header_value("Location"),
              "/dashboard?done=expiry");
    EXPECT_NE(http.Get("/dashboard", browser)->body.find("Withdrawn "), std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zarn::server
