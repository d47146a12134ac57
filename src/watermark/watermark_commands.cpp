/*
 * Serves the page's commands for reading and saving the watermark, with the data folder as the
 * state they share. A save runs in a fixed order: decode, write locally, mark unsent, upload,
 * record the agreement. Both reading commands pull first and then answer from the local files, so
 * they still work when the pull changes nothing.
 */
#include "watermark/watermark_commands.h"

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "watermark/base64.h"
#include "watermark/pull_watermark.h"
#include "watermark/sync_marks.h"
#include "watermark/unicode_text.h"
#include "watermark/watermark_files.h"

namespace zarn::watermark {

namespace {

constexpr const char* not_with_account = "Saved on this computer, but not with your account: ";

struct SetRequest {
  std::string text;
  std::optional<std::string> logo;
  std::optional<std::string> stamp;  // base64, exactly as the page sent it
};

// Called only after the local save succeeded, which is why both messages start by saying so.
std::string upload_failure(const cloud::ServiceError& error) {
  if (error.is_session_invalid()) return std::string(not_with_account) + "please sign in again.";
  return not_with_account + error.text;
}

CommandResult set_watermark(App& app, const DataFolderFinder& find_folder, const SetRequest& request) {
  std::optional<std::vector<std::uint8_t>> stamp;
  if (request.stamp) {
    // Decoded before the folder is looked up, so a damaged stamp leaves the stored design and
    // marks untouched.
    stamp = base64_decode(*request.stamp);
    if (!stamp) return std::unexpected(std::string("The watermark did not arrive properly."));
  }
  const auto folder = find_folder();
  if (!folder) return std::unexpected(folder.error());
  const Design design{trim_white_space(request.text), request.logo};
  // Borrows the bytes of stamp, which must outlive save_design. Left empty when the page sent
  // none, which makes save_design remove an earlier stamp file.
  std::optional<std::span<const std::uint8_t>> stamp_view;
  if (stamp) stamp_view = *stamp;
  if (auto saved = save_design(*folder, design, stamp_view); !saved) return std::unexpected(saved.error());
  // Until the account has it, the next pull must send this design rather than replace it.
  mark_unsent(*folder);

  const TokenAnswer token = get_access_token(app);
  // Being signed out is not an error for the page: the design is on disk, and the unsent mark
  // stays for a later pull to act on.
  if (token.kind != TokenAnswer::Kind::Token) return null_result();
  // Carries the trimmed text that was saved, but the stamp in the page's own base64 rather than
  // encoded anew.
  const cloud::Watermark sent{design.text, design.logo, request.stamp};
  if (auto stored = cloud::store_watermark(watermark_service(app), token.text, sent); !stored) {
    return std::unexpected(upload_failure(stored.error()));
  }
  // Reached only after a successful upload; the failure return above leaves the unsent mark in
  // place.
  record_agreement(*folder, session_email(app), sent);
  return null_result();
}

std::expected<SetRequest, std::string> read_set_request(const Args& args) {
  auto text = args.string("text");
  if (!text) return std::unexpected(text.error());
  auto logo = args.string_or_null("logo");
  if (!logo) return std::unexpected(logo.error());
  auto stamp = args.string_or_null("stamp");
  if (!stamp) return std::unexpected(stamp.error());
  return SetRequest{std::move(*text), std::move(*logo), std::move(*stamp)};
}

CommandResult get_watermark(App& app, const DataFolderFinder& find_folder) {
  const auto folder = find_folder();
  if (!folder) return std::unexpected(folder.error());
  pull_watermark(app, *folder);
  const Design design = load_design(*folder);
  JsonValue out;
  out["text"] = design.text;
  // A design without a logo still gets the key, holding null.
  out["logo"] = design.logo ? JsonValue(*design.logo) : JsonValue(nullptr);
  return CommandValue{std::move(out)};
}

CommandResult watermark_stamp(App& app, const DataFolderFinder& find_folder) {
  const auto folder = find_folder();
  if (!folder) return std::unexpected(folder.error());
  pull_watermark(app, *folder);
  auto stamp = read_stamp(*folder);
  // The system's reason is dropped, so a missing file and an unreadable one give the page the same
  // message.
  if (!stamp) return std::unexpected(std::string(no_watermark_yet));
  return Bytes{std::move(*stamp)};
}

}  // namespace

// The handlers keep a reference to app, which must outlive the table, but their own copy of
// find_folder. They call it on each command, so the folder is not fixed at registration.
void register_watermark_commands(CommandTable& table, App& app, DataFolderFinder find_folder) {
  table.add("get_watermark", CommandThread::Worker,
            [&app, find_folder](const Args&) { return get_watermark(app, find_folder); });
  table.add("set_watermark", CommandThread::Worker, [&app, find_folder](const Args& args) -> CommandResult {
    auto request = read_set_request(args);
    if (!request) return std::unexpected(request.error());
    return set_watermark(app, find_folder, *request);
  });
  table.add("watermark_stamp", CommandThread::Worker,
            [&app, find_folder](const Args&) { return watermark_stamp(app, find_folder); });
}

}  // namespace zarn::watermark
