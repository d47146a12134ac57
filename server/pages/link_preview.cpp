/*
 * Turns one stored capture into what outside readers use to preview its share link: meta tags for
 * the page head and an oEmbed JSON answer. Both builders take their links from share_addresses,
 * their wording from capture_title and the small picture's dimensions from thumbnail_size, so the
 * two forms agree. In the other direction, parse_share_address strips the service's prefix and
 * hands the rest to parse_share_segment, which yields the share and the wanted form. Nothing here
 * reads the database or checks that a capture may be shown; callers do that first.
 */
#include "pages/link_preview.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/identifiers.h"
#include "files/s3_signing.h"
#include "files/thumbnail.h"
#include "http/http_util.h"

namespace zarn::server {
namespace {

constexpr const char* provider_name = "Screen ZARN";

// For a video the picture is its poster, so the .png address is advertised only once the poster is
// stored.
bool has_picture(const Capture& capture) { return capture.kind == CaptureKind::Picture || capture.poster_stored; }

// Only the value is escaped; attribute and key go in as they are and must be literals. Open Graph
// tags use the property attribute, Twitter tags use name.
std::string meta(std::string_view attribute, std::string_view key, std::string_view value) {
  return "<meta " + std::string(attribute) + "=\"" + std::string(key) + "\" content=\"" + html_escape(value) + "\">";
}
std::string property(std::string_view key, std::string_view value) { return meta("property", key, value); }
std::string name(std::string_view key, std::string_view value) { return meta("name", key, value); }

// One scale serves both sides, so the proportions hold, and a size is never enlarged. For
// 1600x1200 within 800x300 the scales are 0.5 and 0.25; the smaller wins and gives 400x300.
// Rounding down keeps the result inside the bounds, while the floor of 1 keeps a very narrow side
// from vanishing.
PixelSize fit(PixelSize size, PixelSize max) {
  double scale = 1.0;
  if (max.width > 0 && size.width > max.width) scale = std::min(scale, double(max.width) / size.width);
  if (max.height > 0 && size.height > max.height) scale = std::min(scale, double(max.height) / size.height);
  if (scale >= 1.0) return size;
  return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(size.width * scale)),
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(size.height * scale))};
}

}  // namespace

ShareAddresses share_addresses(const std::string& public_url, const Capture& capture) {
  const std::string page = public_url + "/s/" + capture.share;
  return {page, page + ".png", page + ".mp4", page + "/thumbnail.png"};
}

std::optional<ShareRequest> parse_share_segment(std::string_view segment) {
  ShareRequest request;
  if (segment.ends_with(".png")) {
    request.target = ShareTarget::Picture;
    segment.remove_suffix(4);
  } else if (segment.ends_with(".mp4")) {
    request.target = ShareTarget::Video;
    segment.remove_suffix(4);
  }
  // Checked after the suffix is gone, so the same rule covers the page and both direct links.
  // Without a suffix the target stays Page.
  if (!is_share(segment)) return std::nullopt;
  request.share = std::string(segment);
  return request;
}

std::optional<ShareRequest> parse_share_address(std::string_view url, std::string_view public_url) {
  const std::string prefix = std::string(public_url) + "/s/";
  if (!url.starts_with(prefix)) return std::nullopt;
  url.remove_prefix(prefix.size());
  // A consumer may keep a query or fragment of the address it was given.
  url = url.substr(0, url.find_first_of("?#"));
  return parse_share_segment(url);
}

std::string format_capture_time(std::uint64_t millis) {
  // Milliseconds become whole seconds, and gmtime_r fills the local tm in UTC, so the text depends
  // neither on the server's time zone nor on a buffer shared between threads.
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

std::string capture_title(const Capture& capture) {
  return std::string(capture.kind == CaptureKind::Video ? "Screen recording from " : "Screenshot taken ") +
         format_capture_time(capture.taken_at);
}

PixelSize thumbnail_size(const Capture& capture) {
  // A capture already narrow enough keeps its size. Width 0 also leaves here, before it could
  // become a divisor.
  if (capture.width <= static_cast<std::uint32_t>(thumbnail_width) || capture.width == 0) {
    return {capture.width, capture.height};
  }
  // The height is rounded to nearest, unlike in fit. At a thumbnail width of 320, a 1000x333
  // capture has scale 0.32 and height 106.56, which becomes 107. These numbers must follow the way
  // the thumbnail is made, as consumers are told them as its real size.
  const double scale = double(thumbnail_width) / capture.width;
  return {static_cast<std::uint32_t>(thumbnail_width),
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(capture.height * scale)))};
}

std::string preview_head(const std::string& public_url, const Capture& capture) {
  const ShareAddresses at = share_addresses(public_url, capture);
  const std::string title = capture_title(capture);
  const std::string width = std::to_string(capture.width);
  const std::string height = std::to_string(capture.height);
  const bool video = capture.kind == CaptureKind::Video;
  std::string head = property("og:type", video ? "video.other" : "website") + property("og:site_name", provider_name) +
                     property("og:title", title) + property("og:url", at.page);
  // The picture at full size first: consumers take the first og:image.
  if (has_picture(capture)) {
    head += property("og:image", at.picture) + property("og:image:type", "image/png") +
            property("og:image:width", width) + property("og:image:height", height) + property("og:image:alt", title);
    // The secure address repeats the plain one, so it is only true when the service itself is
    // reached over https.
    if (public_url.starts_with("https://")) head += property("og:image:secure_url", at.picture);
  }
  // Each og:image is followed by its own type, size and alt text, because Open Graph ties such
  // properties to the image before them. Keep each group together.
  if (capture.thumbnail_stored) {
    const PixelSize small = thumbnail_size(capture);
    head += property("og:image", at.thumbnail) + property("og:image:type", "image/png") +
            property("og:image:width", std::to_string(small.width)) +
            property("og:image:height", std::to_string(small.height)) + property("og:image:alt", title);
  }
  if (video) {
    head += property("og:video", at.video) + property("og:video:type", "video/mp4") +
            property("og:video:width", width) + property("og:video:height", height);
    if (public_url.starts_with("https://")) head += property("og:video:secure_url", at.video);
    // The player card frames the share page itself, which is why that page lifts its framing ban
    // for videos.
    head += name("twitter:card", "player") + name("twitter:player", at.page) + name("twitter:player:width", width) +
            name("twitter:player:height", height) + name("twitter:player:stream", at.video) +
            name("twitter:player:stream:content_type", "video/mp4");
  } else {
    head += name("twitter:card", "summary_large_image");
  }
  head += name("twitter:title", title);
  if (has_picture(capture)) head += name("twitter:image", at.picture) + name("twitter:image:alt", title);
  // Two encodings are layered here: the page address is percent-encoded, slashes included, to stay
  // one query value, then the whole link is escaped for the attribute, which also covers the "&"
  // before format.
  head += "<link rel=\"alternate\" type=\"application/json+oembed\" href=\"" +
          html_escape(public_url + "/oembed?url=" + s3::uri_encode(at.page, s3::Slashes::Encoded) + "&format=json") +
          "\" title=\"" + html_escape(title) + "\">";
  return head;
}

nlohmann::json oembed_answer(const std::string& public_url, const Capture& capture, PixelSize max) {
  const ShareAddresses at = share_addresses(public_url, capture);
  // The scaled size is used both for the answer's own width and height and for the video element
  // in its html, so the two cannot disagree.
  const PixelSize size = fit({capture.width, capture.height}, max);
  nlohmann::json answer = {{"version", "1.0"},
                           {"title", capture_title(capture)},
                           {"provider_name", provider_name},
                           {"provider_url", public_url},
                           {"width", size.width},
                           {"height", size.height},
                           // The direct links are kept a day by caches too.
                           {"cache_age", 86400}};
  // The type decides the required field: a video carries html to embed, a photo carries the url of
  // the picture.
  if (capture.kind == CaptureKind::Video) {
    answer["type"] = "video";
    std::string html = "<video controls playsinline preload=\"metadata\" src=\"" + html_escape(at.video) + "\"";
    if (capture.poster_stored) html += " poster=\"" + html_escape(at.picture) + "\"";
    html += " width=\"" + std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) + "\"></video>";
    answer["html"] = html;
  } else {
    answer["type"] = "photo";
    answer["url"] = at.picture;
  }
  if (capture.thumbnail_stored) {
    const PixelSize small = thumbnail_size(capture);
    answer["thumbnail_url"] = at.thumbnail;
    answer["thumbnail_width"] = small.width;
    answer["thumbnail_height"] = small.height;
  }
  return answer;
}

}  // namespace zarn::server
