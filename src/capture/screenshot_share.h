#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/app.h"
#include "core/notice.h"
#include "platform/screen.h"

namespace zarn {

inline constexpr const char* link_copied = "Link copied. Paste it anywhere to share the screenshot.";
inline constexpr const char* link_in_list = "The screenshot is online. Copy its link from the list below.";
inline constexpr const char* sign_in_for_link = "Sign in to get a link you can share.";
inline constexpr const char* session_ended_no_link = "Your session ended, so there is no link.";
inline constexpr const char* unreachable_no_link = "Could not reach ZARN, so there is no link.";
inline constexpr const char* upload_failed = "Could not upload the screenshot.";
inline constexpr const char* picture_on_clipboard = " The screenshot is on your clipboard, ready to paste.";

// Uploads a finished picture under the account and puts its link on the
// clipboard and at the top of the list; without a link the picture itself
// goes to the clipboard and the notice says why.
void share_screenshot(App& app, const platform::Capture& capture);
void clipboard_fallback(App& app, NoticeKind kind, const std::string& message, std::span<const std::uint8_t> png);

}  // namespace zarn
