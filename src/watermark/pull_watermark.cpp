/*
 * Brings the local watermark and the account's copy into line. After fetching the account's copy,
 * a pull takes one of three ways: send unsent local changes, adopt the account's design, or settle
 * what an empty account means. The recorded agreement, an account name with a digest, tells
 * whether the account's copy has changed since both sides last matched. It is rewritten only after
 * the chosen way has succeeded.
 */
#include "watermark/pull_watermark.h"

#include "account/session.h"
#include "watermark/base64.h"
#include "watermark/design_check.h"
#include "watermark/sync_marks.h"
#include "watermark/watermark_files.h"

namespace zarn::watermark {

namespace {

bool is_empty(const cloud::Watermark& watermark) {
  return watermark.text.empty() && !watermark.logo && !watermark.stamp;
}

bool unchanged_since_agreement(const std::filesystem::path& folder, const std::string& account,
                               const cloud::Watermark& current) {
  const auto agreement = read_agreement(folder);
  // Never agreed with this account: only an empty account has nothing of its own to lose.
  if (!agreement || agreement->account != account) return is_empty(current);
  // Comparing digests shows a change made elsewhere without keeping the agreed design itself.
  return agreement->digest == watermark_digest(current);
}

// The local design and stamp file as the account keeps them.
cloud::Watermark local_watermark(const std::filesystem::path& folder) {
  const Design design = load_design(folder);
  cloud::Watermark local{design.text, design.logo, std::nullopt};
  if (auto stamp = read_stamp(folder)) local.stamp = base64_encode(*stamp);
  return local;
}

void send_local(const App& app, const std::string& token, const std::string& account,
                const std::filesystem::path& folder) {
  const cloud::Watermark local = local_watermark(folder);
  // A failed send leaves the previous agreement in place, so the two sides are not taken to match.
  if (cloud::store_watermark(watermark_service(app), token, local)) record_agreement(folder, account, local);
}

bool same_as_local(const std::filesystem::path& folder, const Design& design,
                   const std::optional<std::vector<std::uint8_t>>& stamp) {
  if (load_design(folder) != design) return false;
  auto local_stamp = read_stamp(folder);
  // Two missing stamps are equal, a single missing one is a difference, and two present ones are
  // compared byte by byte.
  return stamp ? local_stamp && *local_stamp == *stamp : !local_stamp;
}

void adopt(const std::filesystem::path& folder, const std::string& account, const cloud::Watermark& theirs) {
  std::optional<std::vector<std::uint8_t>> stamp;
  if (theirs.stamp) {
    stamp = base64_decode(*theirs.stamp);
    // A stamp that does not decode stops the adoption before any local file or the agreement is
    // touched.
    if (!stamp) return;
  }
  const Design design{theirs.text, theirs.logo};
  std::optional<std::span<const std::uint8_t>> stamp_view;
  // The view points into the vector above, which has to stay unchanged while the view is in use.
  if (stamp) stamp_view = *stamp;
  // Every page load pulls: files that already hold the account's design are checked, not rewritten.
  if (same_as_local(folder, design, stamp)) {
    // Matching files still have to pass the limits before the agreement is recorded.
    if (!check_design(design, stamp_view)) return;
  } else if (!save_design(folder, design, stamp_view)) {
    return;
  }
  record_agreement(folder, account, theirs);
}

void clear_local(const std::filesystem::path& folder, const std::string& account, const cloud::Watermark& theirs) {
  // Saving comes first: if it fails, the agreement does not claim that the local design was
  // cleared.
  if (save_design(folder, Design{}, std::nullopt)) record_agreement(folder, account, theirs);
}

void align_with_empty_account(const App& app, const std::string& token, const std::string& account,
                              const std::filesystem::path& folder, const cloud::Watermark& theirs) {
  // An empty account has two readings. If has_matched holds for the folder, the emptiness is taken
  // over and the local design is cleared; otherwise a local design is sent up, and if there is
  // none, both sides are empty and only the agreement is recorded.
  if (has_matched(folder)) return clear_local(folder, account, theirs);
  const cloud::Watermark local = local_watermark(folder);
  if (is_empty(local)) return record_agreement(folder, account, theirs);
  send_local(app, token, account, folder);
}

}  // namespace

cloud::ServiceConfig watermark_service(const App& app) {
  cloud::ServiceConfig service;
  service.base_url = app.config.service_url;
  return service;
}

std::string session_email(App& app) {
  // The lock covers the test and the copying of the address, so the session cannot be replaced
  // between them by code that takes the same mutex. Without a session the result is empty.
  std::lock_guard lock(app.state.session_mutex);
  return app.state.session ? app.state.session->email : std::string();
}

void pull_watermark(App& app, const std::filesystem::path& folder) {
  const TokenAnswer token = get_access_token(app);
  // Without a token or an answer from the service, the pull ends and the local files stay as they
  // are.
  if (token.kind != TokenAnswer::Kind::Token) return;
  const auto theirs = cloud::fetch_watermark(watermark_service(app), token.text);
  if (!theirs) return;
  const std::string account = session_email(app);
  // Unsent local changes win only while the account's copy is the agreed one. If it has changed as
  // well, the account's design replaces the local one below, unless it is empty.
  if (has_unsent(folder) && unchanged_since_agreement(folder, account, *theirs)) {
    return send_local(app, token.text, account, folder);
  }
  if (!is_empty(*theirs)) return adopt(folder, account, *theirs);
  align_with_empty_account(app, token.text, account, folder, *theirs);
}

}  // namespace zarn::watermark
