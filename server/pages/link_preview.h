// The addresses a share link offers (the page, the file itself, its
// thumbnail) and what a chat app or forum reads to preview it: Open Graph and
// Twitter card metadata in the page, and oEmbed (https://oembed.com).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/storage.h"

namespace zarn::server {

// The addresses of one capture on a service reached at `public_url`.
struct ShareAddresses {
  std::string page;       // /s/{share}
  std::string picture;    // /s/{share}.png: the picture, or a video's poster
  std::string video;      // /s/{share}.mp4
  std::string thumbnail;  // /s/{share}/thumbnail.png
};
ShareAddresses share_addresses(const std::string& public_url, const Capture& capture);

// What the last segment of a /s/ address asks for.
enum class ShareTarget { Page, Picture, Video };
struct ShareRequest {
  std::string share;
  ShareTarget target = ShareTarget::Page;
};
// "{share}", "{share}.png" or "{share}.mp4"; none for anything else.
std::optional<ShareRequest> parse_share_segment(std::string_view segment);
// The share named by an address of this service (the page or a direct
// link, as oEmbed consumers send it); none for any other address.
std::optional<ShareRequest> parse_share_address(std::string_view url, std::string_view public_url);

// "Screenshot taken 2027-01-01 09:30 UTC" and the like.
std::string capture_title(const Capture& capture);
std::string format_capture_time(std::uint64_t millis);

// The thumbnail's size as it is made (thumbnail.h): the width at most 320.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PixelSize thumbnail_size(const Capture& capture);

// The <meta> and <link> elements of a share page's head.
std::string preview_head(const std::string& public_url, const Capture& capture);

// The oEmbed answer, scaled down to fit `max` where it is given (0: no bound).
nlohmann::json oembed_answer(const std::string& public_url, const Capture& capture, PixelSize max);

}  // namespace zarn::server
