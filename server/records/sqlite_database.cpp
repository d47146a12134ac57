/*
 * Keeps accounts, sign-in codes, grants, tokens, captures, watermarks, web sessions and invites in
 * a single SQLite file. open_sqlite_database opens it, runs the schema, adds the columns an older
 * file lacks and hands the connection to a SqliteDatabase, which closes it in the end. A query
 * locks the one mutex, borrows a prepared statement from StatementCache through a Statement,
 * binds, steps and copies the rows out. That mutex is not recursive: helpers ending in _locked
 * expect it held, while capture_list and one_capture take it themselves.
 */
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "records/capture_quota.h"
#include "records/local_storage.h"

namespace zarn::server {
namespace {

// Run at each open. IF NOT EXISTS leaves a table that is already there as it is, so a column added
// to this text would not reach an existing file; it belongs in added_columns. SQLite keeps the
// foreign_keys setting per connection, and without it the ON DELETE CASCADE clauses that
// delete_account relies on would do nothing.
constexpr const char* schema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  code_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  grant_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS grants (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  grant_id INTEGER NOT NULL REFERENCES grants(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  spent INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  grant_id INTEGER NOT NULL REFERENCES grants(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS captures (
  id TEXT PRIMARY KEY,
  share TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  taken_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  file_stored INTEGER NOT NULL DEFAULT 0,
  poster_stored INTEGER NOT NULL DEFAULT 0,
  confirmed INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS captures_by_account ON captures (account_id, created_at);
CREATE TABLE IF NOT EXISTS watermarks (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  logo TEXT,
  stamp TEXT);
CREATE TABLE IF NOT EXISTS web_sessions (
  session_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS web_session_sign_ins (
  session_hash TEXT PRIMARY KEY REFERENCES web_sessions(session_hash) ON DELETE CASCADE,
  code_hash TEXT NOT NULL,
  grant_id INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS web_session_sign_ins_by_code ON web_session_sign_ins (code_hash);
CREATE INDEX IF NOT EXISTS web_session_sign_ins_by_grant ON web_session_sign_ins (grant_id);
CREATE TABLE IF NOT EXISTS invites (
  code_hash TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
)sql";

// Columns added after the first release, each added to a data folder that
// lacks it; what they default to is what the older service did.
struct AddedColumn {
  const char* table;
  const char* column;
  // SQLite refuses to add a NOT NULL column without a default that is not null, so the definition
  // must carry one.
  const char* definition;
};
// A new file passes through here too, since the schema above lacks these columns. A 0 in
// expires_at means the capture does not expire, and a 0 in capture_lifetime that new captures get
// no expiry.
constexpr AddedColumn added_columns[] = {
    {"accounts", "capture_lifetime", "INTEGER NOT NULL DEFAULT 0"},
    {"captures", "expires_at", "INTEGER NOT NULL DEFAULT 0"},
    {"captures", "thumbnail_stored", "INTEGER NOT NULL DEFAULT 0"},
};
// After the columns they index.
constexpr const char* later_indexes = R"sql(
CREATE INDEX IF NOT EXISTS captures_by_expiry ON captures (expires_at) WHERE expires_at > 0;
)sql";

// The table name is spliced into the SQL, so it must come from the constants above; the column
// name is bound. A failed prepare answers false, and the ALTER TABLE that follows then reports
// what is wrong.
bool has_column(sqlite3* db, const AddedColumn& added) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = std::string("SELECT 1 FROM pragma_table_info('") + added.table + "') WHERE name = ?";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(stmt, 1, added.column, -1, SQLITE_STATIC);
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

// Brings a data folder of an older service up to date; empty on success.
std::string add_missing_columns(sqlite3* db) {
  for (const AddedColumn& added : added_columns) {
    // Each ALTER TABLE commits by itself, so an update that broke off halfway is picked up at the
    // next open, skipping the columns already there.
    if (has_column(db, added)) continue;
    const std::string sql =
        std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " + added.definition;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  }
  if (sqlite3_exec(db, later_indexes, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  return {};
}

// Every statement the service runs, prepared once: parsing and planning cost
// more than running the lookups a share page needs.
class StatementCache {
 public:
  // A statement that failed to prepare stays here as null and is not tried again before clear();
  // take() then answers null for it.
  struct Entry {
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
  };

  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* database() const { return db_; }

  // Null when the statement is already in use further up the call; the
  // caller then prepares one of its own.
  Entry* take(std::string_view sql) {
    auto [it, added] = statements_.try_emplace(std::string(sql));
    Entry& entry = it->second;
    if (added) {
      // The length is passed because a string_view need not end in a zero byte. The flag tells
      // SQLite that the statement will be kept for long.
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &entry.statement,
                         nullptr);
    }
    // Two uses of one sqlite3_stmt would overwrite each other's bindings and position, so a nested
    // use of the same text is turned away.
    if (entry.in_use || entry.statement == nullptr) return nullptr;
    entry.in_use = true;
    return &entry;
  }

  // Before the database closes: it stays open while any statement lives.
  void clear() {
    // No Statement may be alive here, as it would be left holding a finalized statement and an
    // erased entry. Finalizing a null statement does nothing.
    for (auto& [sql, entry] : statements_) sqlite3_finalize(entry.statement);
    statements_.clear();
  }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, Entry> statements_;  // node-based: entries stay put
};

// One statement's use, from binding to the last row; a cached statement goes
// back to the cache, reset, on scope exit.
class Statement {
 public:
  // If the SQL cannot be prepared, stmt_ stays null and row() and run() answer false.
  Statement(StatementCache& cache, std::string_view sql) : cached_(cache.take(sql)) {
    if (cached_ != nullptr) {
      stmt_ = cached_->statement;
    } else {
      sqlite3_prepare_v2(cache.database(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    }
  }
  ~Statement() {
    if (cached_ == nullptr) {
      sqlite3_finalize(stmt_);
      return;
    }
    // Callers often stop at the first row, and a statement left there would keep its read open. A
    // reset keeps the bound values, so they are cleared separately, before the entry is offered to
    // the next user.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->in_use = false;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text, so it may be gone before the statement runs.
  // Parameters count from 1, while the columns read below count from 0.
  Statement& bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Without this overload a std::string would convert equally well to string_view and to optional,
  // and the call would be ambiguous.
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  // An absent value is stored as NULL, which optional_text() reads back as absent; an empty string
  // stays an empty string.
  Statement& bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, std::string_view(*text));
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // False after the last row and on an error alike.
  bool row() { return sqlite3_step(stmt_) == SQLITE_ROW; }
  // A single step carries an INSERT, UPDATE or DELETE without RETURNING to its end. True means
  // that it ran, not that it touched a row; methods that need to know also ask sqlite3_changes.
  bool run() {
    const int rc = sqlite3_step(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    // The text is fetched before its length so that the length is that of the UTF-8 form. The
    // pointer lasts only until the next step or reset, hence the copy; NULL becomes an empty
    // string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::optional<std::string> optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }

 private:
  // Null when stmt_ is this object's own, to be finalized rather than returned.
  StatementCache::Entry* cached_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The order is what read_capture counts on: id is column 0, thumbnail_stored 13 and expires_at 14.
// A new column goes at the end, with a matching line there.
constexpr const char* capture_columns =
    "id, share, account_id, kind, bytes, width, height, taken_at, duration_ms, created_at, file_stored, "
    "poster_stored, confirmed, thumbnail_stored, expires_at";

// An account's captures that are served: confirmed and not expired.
constexpr const char* shared_condition = "account_id = ? AND confirmed = 1 AND (expires_at = 0 OR expires_at > ?)";

// The statement must stand on a row whose columns are those of capture_columns, in that order.
Capture read_capture(const Statement& s) {
  Capture c;
  c.id = s.text(0);
  c.share = s.text(1);
  c.account_id = s.integer(2);
  // Any number but 1 reads as a picture; insert_capture_locked writes 1 for a video and 0
  // otherwise.
  c.kind = s.integer(3) == 1 ? CaptureKind::Video : CaptureKind::Picture;
  c.bytes = static_cast<std::uint64_t>(s.integer(4));
  c.width = static_cast<std::uint32_t>(s.integer(5));
  c.height = static_cast<std::uint32_t>(s.integer(6));
  c.taken_at = static_cast<std::uint64_t>(s.integer(7));
  c.duration_ms = static_cast<std::uint64_t>(s.integer(8));
  c.created_at = s.integer(9);
  c.file_stored = s.integer(10) != 0;
  c.poster_stored = s.integer(11) != 0;
  c.confirmed = s.integer(12) != 0;
  c.thumbnail_stored = s.integer(13) != 0;
  c.expires_at = s.integer(14);
  return c;
}

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db), statements_(db) {}
  ~SqliteDatabase() override {
    // The member's own destructor runs only after this body, which would be too late:
    // sqlite3_close refuses while prepared statements remain.
    statements_.clear();
    sqlite3_close(db_);
  }

  // The address is compared byte for byte, so two spellings that differ in case are two accounts.
  std::optional<Account> find_account(std::string_view email) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "SELECT id, email, password_hash FROM accounts WHERE email = ?");
    s.bind(1, email);
    if (!s.row()) return std::nullopt;
    return Account{s.integer(0), s.text(1), s.text(2)};
  }

  std::optional<Account> account(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "SELECT id, email, password_hash FROM accounts WHERE id = ?");
    s.bind(1, id);
    if (!s.row()) return std::nullopt;
    return Account{s.integer(0), s.text(1), s.text(2)};
  }

  std::optional<Account> create_account(std::string_view email, std::string_view password_hash,
                                        std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_,
                "INSERT INTO accounts (email, password_hash, created_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING");
    s.bind(1, email).bind(2, password_hash).bind(3, now);
    // A taken address is not an error under DO NOTHING: the statement succeeds and changes no row.
    // Without the check, the row id below would be that of some earlier insert.
    if (!s.run() || sqlite3_changes(db_) == 0) return std::nullopt;
    return Account{sqlite3_last_insert_rowid(db_), std::string(email), std::string(password_hash)};
  }

  // The columns used and grant_id start at 0; take_code and set_code_grant fill them in later.
  void add_code(const AuthCode& code) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_,
                "INSERT INTO codes (code_hash, account_id, client_id, redirect_uri, code_challenge, expires_at) "
                "VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(1, code.code_hash)
        .bind(2, code.account_id)
        .bind(3, code.client_id)
        .bind(4, code.redirect_uri)
        .bind(5, code.code_challenge)
        .bind(6, code.expires_at)
        .run();
  }

  // Reading the code and marking it used happen under one lock, so of two calls with the same code
  // only the first sees Fresh. The second gets AlreadyUsed, with the grant that set_code_grant
  // recorded, so that this grant can be revoked. Expiry is not judged here: expires_at is handed
  // back for the caller to compare.
  TakenCode take_code(std::string_view code_hash) override {
    std::lock_guard lock(mutex_);
    TakenCode taken;
    {
      Statement s(statements_,
                  "SELECT account_id, client_id, redirect_uri, code_challenge, expires_at, used, grant_id FROM codes "
                  "WHERE code_hash = ?");
      s.bind(1, code_hash);
      if (!s.row()) return taken;
      taken.code = AuthCode{std::string(code_hash), s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4)};
      taken.state = s.integer(5) != 0 ? CodeState::AlreadyUsed : CodeState::Fresh;
      taken.grant_id = s.integer(6);
    }
    if (taken.state == CodeState::Fresh) {
      Statement s(statements_, "UPDATE codes SET used = 1 WHERE code_hash = ?");
      s.bind(1, code_hash).run();
    }
    return taken;
  }

  // The grant is written in two places: on the code, where a replay finds it, and on the web
  // session tied to that code, where revoke_grant_locked finds it. tie_web_session must have run
  // before, or the second update matches nothing.
  void set_code_grant(std::string_view code_hash, std::int64_t grant_id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "UPDATE codes SET grant_id = ? WHERE code_hash = ?");
    s.bind(1, grant_id).bind(2, code_hash).run();
    Statement tie(statements_, "UPDATE web_session_sign_ins SET grant_id = ? WHERE code_hash = ?");
    tie.bind(1, grant_id).bind(2, code_hash).run();
  }

  std::int64_t create_grant(std::int64_t account_id, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "INSERT INTO grants (account_id, created_at) VALUES (?, ?)");
    s.bind(1, account_id).bind(2, now).run();
    // Read under the same lock as the insert, since another insert on this connection would
    // replace the value.
    return sqlite3_last_insert_rowid(db_);
  }

  void revoke_grant(std::int64_t grant_id) override {
    std::lock_guard lock(mutex_);
    revoke_grant_locked(grant_id);
  }

  // The grant must exist already, as the foreign key refuses a token without one.
  void add_refresh_token(std::string_view token_hash, std::int64_t grant_id, std::int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "INSERT INTO refresh_tokens (token_hash, grant_id, expires_at) VALUES (?, ?, ?)");
    s.bind(1, token_hash).bind(2, grant_id).bind(3, expires_at).run();
  }

  // Checks the token and spends it under one lock, so that it can be exchanged once. An unknown
  // token returns the default UsedRefresh, and a refused one is left unspent.
  UsedRefresh use_refresh_token(std::string_view token_hash, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    UsedRefresh used;
    {
      Statement s(statements_,
                  "SELECT r.grant_id, r.spent, r.expires_at, g.revoked, g.account_id FROM refresh_tokens r "
                  "JOIN grants g ON g.id = r.grant_id WHERE r.token_hash = ?");
      s.bind(1, token_hash);
      if (!s.row()) return used;
      used.grant_id = s.integer(0);
      used.account_id = s.integer(4);
      // Tested first, so that a spent token counts as replayed even when it has also expired or
      // its grant is revoked.
      if (s.integer(1) != 0) {
        used.state = RefreshState::Replayed;
        return used;
      }
      // A token is refused from the very second it expires: with expires_at 1000 it works at 999
      // and not at 1000.
      if (s.integer(3) != 0 || s.integer(2) <= now) {
        used.state = RefreshState::Refused;
        return used;
      }
    }
    Statement s(statements_, "UPDATE refresh_tokens SET spent = 1 WHERE token_hash = ?");
    s.bind(1, token_hash).run();
    used.state = RefreshState::Active;
    return used;
  }

  void add_access_token(std::string_view token_hash, std::int64_t grant_id, std::int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "INSERT INTO access_tokens (token_hash, grant_id, expires_at) VALUES (?, ?, ?)");
    s.bind(1, token_hash).bind(2, grant_id).bind(3, expires_at).run();
  }

  // Revoking a grant leaves its access tokens in the table; the join on g.revoked is what stops
  // them, from the next lookup on.
  std::optional<std::int64_t> access_account(std::string_view token_hash, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_,
                "SELECT g.account_id FROM access_tokens a JOIN grants g ON g.id = a.grant_id "
                "WHERE a.token_hash = ? AND a.expires_at > ? AND g.revoked = 0");
    s.bind(1, token_hash).bind(2, now);
    if (!s.row()) return std::nullopt;
    return s.integer(0);
  }

  // Either kind of token revokes its whole grant, and with it the other tokens issued under that
  // grant. Expired and spent tokens do so too, as long as their row is still there.
  bool revoke_token(std::string_view token_hash) override {
    std::lock_guard lock(mutex_);
    for (const char* sql : {"SELECT grant_id FROM refresh_tokens WHERE token_hash = ?",
                            "SELECT grant_id FROM access_tokens WHERE token_hash = ?"}) {
      Statement s(statements_, sql);
      s.bind(1, token_hash);
      if (s.row()) {
        revoke_grant_locked(s.integer(0));
        return true;
      }
    }
    return false;
  }

  CaptureAdmission add_capture_within(const Capture& c, const CaptureQuota& quota, std::int64_t open_since) override {
    std::lock_guard lock(mutex_);
    // The mutex makes the check and the insert one step for this process,
    // the only one that writes the file.
    Statement s(statements_,
                "SELECT COALESCE(SUM(CASE WHEN confirmed = 1 OR created_at >= ?2 THEN bytes ELSE 0 END), 0), "
                "COALESCE(SUM(CASE WHEN confirmed = 0 AND created_at >= ?2 THEN bytes ELSE 0 END), 0), "
                "COALESCE(SUM(CASE WHEN confirmed = 0 AND created_at >= ?2 THEN 1 ELSE 0 END), 0) "
                "FROM captures WHERE account_id = ?1");
    s.bind(1, c.account_id).bind(2, open_since);
    if (!s.row()) return CaptureAdmission::Unavailable;
    const CaptureAdmission admission =
        admit_capture(c, quota,
                      QuotaUse{static_cast<std::uint64_t>(s.integer(0)), static_cast<std::uint64_t>(s.integer(1)),
                               static_cast<std::uint64_t>(s.integer(2))});
    // An insert that fails, for instance on an id or share already present, is reported as
    // Unavailable; refusals by the quota pass through unchanged.
    if (admission == CaptureAdmission::Added && !insert_capture_locked(c)) return CaptureAdmission::Unavailable;
    return admission;
  }

  // Neither this nor capture_by_share looks at confirmed or expires_at, so unconfirmed and expired
  // captures are returned too.
  std::optional<Capture> capture(std::string_view id) override {
    return one_capture(std::string("SELECT ") + capture_columns + " FROM captures WHERE id = ?", id);
  }

  std::optional<Capture> capture_by_share(std::string_view share) override {
    return one_capture(std::string("SELECT ") + capture_columns + " FROM captures WHERE share = ?", share);
  }

  // False for an unknown capture and for a confirmed one, whose flags this can no longer change.
  // Repeating the call before confirmation still answers true, as SQLite counts a matched row even
  // when its value stays the same.
  bool mark_stored(std::string_view id, bool poster) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, poster ? "UPDATE captures SET poster_stored = 1 WHERE id = ? AND confirmed = 0"
                                    : "UPDATE captures SET file_stored = 1 WHERE id = ? AND confirmed = 0");
    s.bind(1, id);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  // The first confirmation sets the expiry from the account's lifetime: with 86400 seconds at time
  // 1000 it becomes 87400, and with a lifetime of 0 it stays 0. A repeat finds confirmed = 1,
  // keeps that expiry and still answers true. Both assignments read the row as it was before the
  // update. Without a stored file nothing matches and the answer is false.
  bool confirm_capture(std::string_view id, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_,
                "UPDATE captures SET expires_at = CASE WHEN confirmed = 1 THEN expires_at ELSE COALESCE((SELECT "
                "CASE WHEN capture_lifetime > 0 THEN ? + capture_lifetime ELSE 0 END FROM accounts WHERE id = "
                "captures.account_id), 0) END, confirmed = 1 WHERE id = ? AND file_stored = 1");
    s.bind(1, now).bind(2, id);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  // Unlike mark_stored, this also works on a confirmed capture.
  bool mark_thumbnail_stored(std::string_view id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "UPDATE captures SET thumbnail_stored = 1 WHERE id = ?");
    s.bind(1, id);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  // Limited to confirmed captures, since confirm_capture would overwrite an expiry set earlier.
  bool set_capture_expiry(std::string_view id, std::int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "UPDATE captures SET expires_at = ? WHERE id = ? AND confirmed = 1");
    s.bind(1, expires_at).bind(2, id);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  bool delete_capture(std::string_view id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "DELETE FROM captures WHERE id = ?");
    s.bind(1, id);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  std::vector<Capture> captures_of(std::int64_t account_id) override {
    return capture_list("account_id = ? ORDER BY created_at DESC, taken_at DESC", account_id);
  }

  std::vector<Capture> shared_captures_of(std::int64_t account_id, std::int64_t now, std::int64_t offset,
                                          std::int64_t limit) override {
    std::lock_guard lock(mutex_);
    // The id closes the ordering so that captures with equal times keep a fixed order; otherwise
    // one could appear on two pages or on none.
    const std::string sql = std::string("SELECT ") + capture_columns + " FROM captures WHERE " + shared_condition +
                            " ORDER BY created_at DESC, taken_at DESC, id LIMIT ? OFFSET ?";
    Statement s(statements_, sql);
    // The limit is bound before the offset, the reverse of the parameter order.
    s.bind(1, account_id).bind(2, now).bind(3, limit).bind(4, offset);
    std::vector<Capture> out;
    while (s.row()) out.push_back(read_capture(s));
    return out;
  }

  // Shares its condition with shared_captures_of, so that the total agrees with the pages for the
  // same moment.
  std::int64_t shared_capture_count(std::int64_t account_id, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, std::string("SELECT COUNT(*) FROM captures WHERE ") + shared_condition);
    s.bind(1, account_id).bind(2, now);
    return s.row() ? s.integer(0) : 0;
  }

  // The comparison complements the one in add_capture_within: given the same moment, an
  // unconfirmed capture is either open there or stale here.
  std::vector<Capture> stale_captures(std::int64_t before) override {
    return capture_list("confirmed = 0 AND created_at < ?", before);
  }

  // Deletes and returns the rows in one statement, so that a capture is handed out once. With five
  // expired and a limit of 2, successive calls return 2, 2, 1 and then none.
  std::vector<Capture> take_expired_captures(std::int64_t now, std::int64_t limit) override {
    std::lock_guard lock(mutex_);
    // The condition expires_at > 0 spares captures without an expiry, and repeating it lets SQLite
    // use the partial index captures_by_expiry.
    const std::string sql = std::string(
                                "DELETE FROM captures WHERE id IN (SELECT id FROM captures WHERE expires_at > 0 AND "
                                "expires_at <= ? LIMIT ?) RETURNING ") +
                            capture_columns;
    Statement s(statements_, sql);
    s.bind(1, now).bind(2, limit);
    std::vector<Capture> out;
    while (s.row()) out.push_back(read_capture(s));
    return out;
  }

  // The answer is 0 both for an unknown account and for one without a lifetime.
  std::int64_t capture_lifetime(std::int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "SELECT capture_lifetime FROM accounts WHERE id = ?");
    s.bind(1, account_id);
    return s.row() ? s.integer(0) : 0;
  }

  // Applies to captures confirmed from now on; those already confirmed keep their expires_at.
  void set_capture_lifetime(std::int64_t account_id, std::int64_t seconds) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "UPDATE accounts SET capture_lifetime = ? WHERE id = ?");
    s.bind(1, seconds).bind(2, account_id).run();
  }

  // The cascades also remove the account's codes, grants, tokens, captures, watermark and web
  // sessions. The ids of its captures must be read beforehand if they are still needed.
  // sqlite3_changes leaves cascaded rows out, so it tells whether the account itself existed.
  bool delete_account(std::int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "DELETE FROM accounts WHERE id = ?");
    s.bind(1, account_id);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  std::optional<StoredWatermark> watermark(std::int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "SELECT text, logo, stamp FROM watermarks WHERE account_id = ?");
    s.bind(1, account_id);
    if (!s.row()) return std::nullopt;
    return StoredWatermark{s.text(0), s.optional_text(1), s.optional_text(2)};
  }

  // Replaces the whole row: an absent logo or stamp clears the one stored before.
  void put_watermark(std::int64_t account_id, const StoredWatermark& w) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_,
                "INSERT INTO watermarks (account_id, text, logo, stamp) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (account_id) DO UPDATE SET text = excluded.text, logo = excluded.logo, "
                "stamp = excluded.stamp");
    s.bind(1, account_id).bind(2, w.text).bind(3, w.logo).bind(4, w.stamp).run();
  }

  void add_web_session(std::string_view session_hash, std::int64_t account_id, std::int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "INSERT INTO web_sessions (session_hash, account_id, expires_at) VALUES (?, ?, ?)");
    s.bind(1, session_hash).bind(2, account_id).bind(3, expires_at).run();
  }

  std::optional<std::int64_t> web_session_account(std::string_view session_hash, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "SELECT account_id FROM web_sessions WHERE session_hash = ? AND expires_at > ?");
    s.bind(1, session_hash).bind(2, now);
    if (!s.row()) return std::nullopt;
    return s.integer(0);
  }

  // The session's row in web_session_sign_ins goes with it, by cascade.
  void delete_web_session(std::string_view session_hash) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "DELETE FROM web_sessions WHERE session_hash = ?");
    s.bind(1, session_hash).run();
  }

  // The session must already be stored, and it can be tied to one code only, its hash being the
  // primary key. The grant stays 0 until set_code_grant.
  void tie_web_session(std::string_view session_hash, std::string_view code_hash) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "INSERT INTO web_session_sign_ins (session_hash, code_hash) VALUES (?, ?)");
    s.bind(1, session_hash).bind(2, code_hash).run();
  }

  // False when the hash is already there, used or not.
  bool add_invite(std::string_view code_hash, std::int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "INSERT INTO invites (code_hash, expires_at) VALUES (?, ?)");
    return s.bind(1, code_hash).bind(2, expires_at).run();
  }

  // Only a look: the invite can be taken by another call right after, so take_invite has the final
  // word.
  bool invite_usable(std::string_view code_hash, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "SELECT 1 FROM invites WHERE code_hash = ? AND used = 0 AND expires_at > ?");
    s.bind(1, code_hash).bind(2, now);
    return s.row();
  }

  // The test and the claim are one UPDATE; a second call finds used = 1, changes nothing and gets
  // false.
  bool take_invite(std::string_view code_hash, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(statements_, "UPDATE invites SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_at > ?");
    s.bind(1, code_hash).bind(2, now);
    return s.run() && sqlite3_changes(db_) > 0;
  }

  // A single process writes this file, so there is no other to agree with on who sweeps.
  bool lead_sweeps() override { return true; }

  // Grants come last, so that those whose last tokens were just deleted can go in the same pass.
  // Their extra hour protects a grant that create_grant has made but that has no tokens yet. Spent
  // refresh tokens stay until they expire, so that a replay is still recognized. Captures are left
  // to stale_captures and take_expired_captures.
  void purge_expired(std::int64_t now) override {
    std::lock_guard lock(mutex_);
    // Used codes are kept a while past their expiry so that a replay still
    // finds them and revokes what the first exchange issued.
    for (const char* sql :
         {"DELETE FROM codes WHERE expires_at < ? - 3600", "DELETE FROM access_tokens WHERE expires_at < ?",
          "DELETE FROM refresh_tokens WHERE expires_at < ?", "DELETE FROM web_sessions WHERE expires_at < ?",
          "DELETE FROM invites WHERE expires_at < ?",
          "DELETE FROM grants WHERE NOT EXISTS (SELECT 1 FROM refresh_tokens r WHERE r.grant_id = "
          "grants.id) AND NOT EXISTS (SELECT 1 FROM access_tokens a WHERE a.grant_id = grants.id) "
          "AND created_at < ? - 3600"}) {
      // Each text has a single parameter, the current time. A code with expires_at 1000 is still
      // there at 4600 and goes at 4601.
      Statement s(statements_, sql);
      s.bind(1, now).run();
    }
  }

 private:
  // The caller holds mutex_. The stored flags, confirmed and expires_at are not taken from the
  // capture: they start at their column defaults of 0.
  bool insert_capture_locked(const Capture& c) {
    Statement s(statements_,
                "INSERT INTO captures (id, share, account_id, kind, bytes, width, height, taken_at, duration_ms, "
                "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return s.bind(1, c.id)
        .bind(2, c.share)
        .bind(3, c.account_id)
        .bind(4, std::int64_t{c.kind == CaptureKind::Video ? 1 : 0})
        .bind(5, static_cast<std::int64_t>(c.bytes))
        .bind(6, std::int64_t{c.width})
        .bind(7, std::int64_t{c.height})
        .bind(8, static_cast<std::int64_t>(c.taken_at))
        .bind(9, static_cast<std::int64_t>(c.duration_ms))
        .bind(10, c.created_at)
        .run();
  }

  // The caller holds mutex_. The grant is marked rather than deleted, as deleting it would cascade
  // to its tokens and a replayed one would look unknown. The id must be that of a real grant: 0 is
  // what sign-ins hold before set_code_grant.
  void revoke_grant_locked(std::int64_t grant_id) {
    Statement s(statements_, "UPDATE grants SET revoked = 1 WHERE id = ?");
    s.bind(1, grant_id).run();
    Statement sessions(statements_,
                       "DELETE FROM web_sessions WHERE session_hash IN "
                       "(SELECT session_hash FROM web_session_sign_ins WHERE grant_id = ?)");
    sessions.bind(1, grant_id).run();
  }

  // The condition becomes part of the SQL, so it must be fixed text with exactly one parameter,
  // for the value. Locks mutex_ itself, so it must not be called with the mutex held.
  std::vector<Capture> capture_list(const char* condition, std::int64_t value) {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + capture_columns + " FROM captures WHERE " + condition;
    Statement s(statements_, sql);
    s.bind(1, value);
    std::vector<Capture> out;
    while (s.row()) out.push_back(read_capture(s));
    return out;
  }

  std::optional<Capture> one_capture(const std::string& sql, std::string_view key) {
    std::lock_guard lock(mutex_);
    Statement s(statements_, sql);
    s.bind(1, key);
    if (!s.row()) return std::nullopt;
    return read_capture(s);
  }

  sqlite3* db_;
  std::mutex mutex_;  // guards the statements too
  StatementCache statements_;
};

}  // namespace

std::expected<std::unique_ptr<Database>, std::string> open_sqlite_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually hands back a connection even when opening fails, and it must still be closed.
  // The message belongs to that connection, so it is copied first; without a connection the text
  // comes from the code alone.
  if (rc != SQLITE_OK) {
    std::string error = "cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  // Set before the schema runs, so that a lock held by another connection is waited for, up to 5
  // seconds, instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = "cannot set up " + file.string() + ": " + (message ? message : "unknown error");
    sqlite3_free(message);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  if (std::string problem = add_missing_columns(db); !problem.empty()) {
    std::string error = "cannot update " + file.string() + ": " + problem;
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  // From here on the SqliteDatabase owns the connection; the failing paths above close it
  // themselves.
  return std::make_unique<SqliteDatabase>(db);
}

}  // namespace zarn::server
