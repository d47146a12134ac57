// What the reference service keeps, behind two small interfaces: the records
// (accounts, sign-in codes, tokens, captures, watermarks, browser sessions) and
// the stored files. The HTTP layer sees only these interfaces, so another
// database or an object store can stand in without touching it.
//
// Every token, code and browser session is kept only as its SHA-256 (hex).
// Times are seconds since 1970-01-01 UTC.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/service_settings.h"
#include "http/file_reader.h"

namespace zarn::server {

struct Account {
  std::int64_t id = 0;
  std::string email;
  std::string password_hash;
};

struct AuthCode {
  std::string code_hash;
  std::int64_t account_id = 0;
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::int64_t expires_at = 0;
};

enum class CodeState { Unknown, Fresh, AlreadyUsed };

struct TakenCode {
  CodeState state = CodeState::Unknown;
  AuthCode code;
  std::int64_t grant_id = 0;  // AlreadyUsed: the grant the first exchange created (0 if none)
};

enum class RefreshState {
  Unknown,
  Active,    // spent now by this use
  Replayed,  // spent before: someone else holds a copy
  Refused,   // expired, or its grant was withdrawn
};

struct UsedRefresh {
  RefreshState state = RefreshState::Unknown;
  std::int64_t grant_id = 0;
  std::int64_t account_id = 0;
};

enum class CaptureKind { Picture, Video };

struct Capture {
  std::string id;     // 32 hex digits
  std::string share;  // unguessable part of the share link
  std::int64_t account_id = 0;
  CaptureKind kind = CaptureKind::Picture;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t taken_at = 0;     // milliseconds
  std::uint64_t duration_ms = 0;  // video only
  std::int64_t created_at = 0;
  bool file_stored = false;
  bool poster_stored = false;
  bool confirmed = false;
  bool thumbnail_stored = false;
  std::int64_t expires_at = 0;  // seconds; 0: never
};

// Whether the capture has expired at `now` (seconds): from then on it is
// served nowhere, though its files wait for the sweeper.
inline bool expired(const Capture& capture, std::int64_t now) {
  return capture.expires_at != 0 && capture.expires_at <= now;
}

// What add_capture_within() did: added it, or which limit of the account's it
// would have passed, or the records could not be reached.
enum class CaptureAdmission { Added, TooManyOpenUploads, StoredBytesFull, UnconfirmedBytesFull, Unavailable };

struct StoredWatermark {
  std::string text;
  std::optional<std::string> logo;
  std::optional<std::string> stamp;
};

// The records. Implementations are safe to call from several threads.
class Database {
 public:
  virtual ~Database() = default;

  virtual std::optional<Account> find_account(std::string_view email) = 0;
  virtual std::optional<Account> account(std::int64_t id) = 0;
  // Creates the account; none when the e-mail address is taken.
  virtual std::optional<Account> create_account(std::string_view email, std::string_view password_hash,
                                                std::int64_t now) = 0;

  virtual void add_code(const AuthCode& code) = 0;
  // Marks the code used and answers what it was, whether it was fresh or used before.
  virtual TakenCode take_code(std::string_view code_hash) = 0;
  virtual void set_code_grant(std::string_view code_hash, std::int64_t grant_id) = 0;

  // A grant is one signed-in session: its refresh and access tokens live and die together.
  virtual std::int64_t create_grant(std::int64_t account_id, std::int64_t now) = 0;
  // Revoking a grant also ends the browser sessions tied to it (tie_web_session()).
  virtual void revoke_grant(std::int64_t grant_id) = 0;
  virtual void add_refresh_token(std::string_view token_hash, std::int64_t grant_id, std::int64_t expires_at) = 0;
  // Spends an active refresh token of a live grant (rotation); answers what it was.
  virtual UsedRefresh use_refresh_token(std::string_view token_hash, std::int64_t now) = 0;
  virtual void add_access_token(std::string_view token_hash, std::int64_t grant_id, std::int64_t expires_at) = 0;
  // The account of a live access token.
  virtual std::optional<std::int64_t> access_account(std::string_view token_hash, std::int64_t now) = 0;
  // Revokes the grant of a refresh or access token (as revoke_grant()); false when the token is unknown.
  virtual bool revoke_token(std::string_view token_hash) = 0;

  // Adds the capture unless its account would pass `quota` with it; uploads
  // started at or after `open_since` and not confirmed count as open. Two
  // starts at once (in any processes) cannot both take the last room.
  virtual CaptureAdmission add_capture_within(const Capture& capture, const CaptureQuota& quota,
                                              std::int64_t open_since) = 0;
  virtual std::optional<Capture> capture(std::string_view id) = 0;
  virtual std::optional<Capture> capture_by_share(std::string_view share) = 0;
  // Notes that a file of a capture has arrived; false when the capture is gone or confirmed.
  virtual bool mark_stored(std::string_view id, bool poster) = 0;
  // Confirms a capture whose file has arrived; it expires after its
  // account's capture lifetime, counted from `now`.
  virtual bool confirm_capture(std::string_view id, std::int64_t now) = 0;
  // False when the capture is gone (withdrawn while its thumbnail was made).
  virtual bool mark_thumbnail_stored(std::string_view id) = 0;
  // 0 clears the expiry. False when the capture is gone or unconfirmed.
  virtual bool set_capture_expiry(std::string_view id, std::int64_t expires_at) = 0;
  virtual bool delete_capture(std::string_view id) = 0;
  virtual std::vector<Capture> captures_of(std::int64_t account_id) = 0;
  // A page of the account's confirmed captures not expired at `now`, newest first.
  virtual std::vector<Capture> shared_captures_of(std::int64_t account_id, std::int64_t now, std::int64_t offset,
                                                  std::int64_t limit) = 0;
  virtual std::int64_t shared_capture_count(std::int64_t account_id, std::int64_t now) = 0;
  // Unconfirmed captures started before `before`, for the sweep of expired uploads.
  virtual std::vector<Capture> stale_captures(std::int64_t before) = 0;
  // Deletes the records of up to `limit` captures expired at `now` and
  // answers them, so that of several processes sweeping at once each capture
  // is taken by one.
  virtual std::vector<Capture> take_expired_captures(std::int64_t now, std::int64_t limit) = 0;

  // How long the account's captures live once confirmed, in seconds; 0: for ever.
  virtual std::int64_t capture_lifetime(std::int64_t account_id) = 0;
  virtual void set_capture_lifetime(std::int64_t account_id, std::int64_t seconds) = 0;
  // Deletes the account with every record of its own (tokens, sessions,
  // watermark, captures); the caller deletes the files first.
  virtual bool delete_account(std::int64_t account_id) = 0;

  virtual std::optional<StoredWatermark> watermark(std::int64_t account_id) = 0;
  virtual void put_watermark(std::int64_t account_id, const StoredWatermark& watermark) = 0;

  virtual void add_web_session(std::string_view session_hash, std::int64_t account_id, std::int64_t expires_at) = 0;
  virtual std::optional<std::int64_t> web_session_account(std::string_view session_hash, std::int64_t now) = 0;
  virtual void delete_web_session(std::string_view session_hash) = 0;
  // The browser session was made by the sign-in that issued this code: it
  // ends with the grant the code is exchanged for (revoke_grant()).
  virtual void tie_web_session(std::string_view session_hash, std::string_view code_hash) = 0;

  // Invite codes for sign-up by invitation; each works once, until it expires.
  virtual bool add_invite(std::string_view code_hash, std::int64_t expires_at) = 0;
  // Whether the code is live and unused, spending nothing.
  virtual bool invite_usable(std::string_view code_hash, std::int64_t now) = 0;
  // Spends a live, unused code; false otherwise.
  virtual bool take_invite(std::string_view code_hash, std::int64_t now) = 0;

  // Whether this process is the one that sweeps (base/sweeper.h): always
  // with a database of one process's own; with a shared one, the process
  // holding its sweep lock, which passes on when that process goes.
  virtual bool lead_sweeps() = 0;

  // Drops expired codes, tokens and browser sessions.
  virtual void purge_expired(std::int64_t now) = 0;
};

// A file being written; it becomes visible only on commit and is dropped when
// destroyed uncommitted. A key is written once: commit fails when the key
// already holds a file.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  virtual bool write(const char* data, std::size_t length) = 0;
  virtual bool commit() = 0;
};

// The stored files, by key ("captures/{id}/file", "captures/{id}/poster").
class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual std::unique_ptr<PendingFile> begin(const std::string& key) = 0;
  virtual std::unique_ptr<FileReader> open(const std::string& key) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace zarn::server
