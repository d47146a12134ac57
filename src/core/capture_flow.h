/*
 * Declares how a capture is started and shared, together with the sentences the user may read
 * about its outcome. A picture taken by capture_area_picture is a platform outcome, while
 * share_screenshot takes the finished capture itself.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/app.h"
#include "core/command_table.h"
#include "core/notice.h"
#include "platform/screen.h"

namespace zarn {

// Numbered like the shortcut actions.
enum class CaptureKind { Area = 0, Full = 1, Video = 2, Annotate = 3 };
enum class CaptureTrigger { Shortcut = 0, Tray = 1, Window = 2 };

inline constexpr const char* link_copied = "Link copied. Paste it anywhere to share the screenshot.";
inline constexpr const char* link_in_list = "The screenshot is online. Copy its link from the list below.";
inline constexpr const char* sign_in_for_link = "Sign in to get a link you can share.";
inline constexpr const char* session_ended_no_link = "Your session ended, so there is no link.";
inline constexpr const char* unreachable_no_link = "Could not reach ZARN, so there is no link.";
inline constexpr const char* upload_failed = "Could not upload the screenshot.";
// The leading space lets this follow another message directly, as in "Could not upload the
// screenshot. The screenshot is on your clipboard, ready to paste."
inline constexpr const char* picture_on_clipboard = " The screenshot is on your clipboard, ready to paste.";

// One capture at a time: a request while another runs is dropped.
void start_capture(App& app, CaptureKind kind, CaptureTrigger trigger);

platform::CaptureOutcome capture_area_picture();
void share_screenshot(App& app, const platform::Capture& capture);
// The span only borrows the PNG bytes, so the caller must keep them alive during the call.
void clipboard_fallback(App& app, NoticeKind kind, const std::string& message, std::span<const std::uint8_t> png);

// capture_area and capture_full.
void register_capture_commands(CommandTable& table, App& app);

}  // namespace zarn
