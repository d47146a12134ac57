/*
 * Keeps accounts, sign-in codes, grants, tokens, captures, watermarks, web sessions and invites in
 * PostgreSQL through libpq. Calls borrow a pooled connection, run SQL prepared on it and turn the
 * rows into records. A failed statement is printed to stderr and then looks like an empty answer,
 * so callers see "not found", zero or false. Where a read decides a write, a row lock in a
 * transaction or one single statement keeps processes from racing. Withdrawn captures are dropped
 * from this process's share cache and announced to the others with pg_notify. Opening checks the
 * address, migrates the schema, then starts the listener.
 */
#include "records/postgres_database.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "records/capture_quota.h"
#include "records/capture_removal_listener.h"
#include "records/share_cache.h"

namespace zarn::server {
namespace {

// Bounds the memory of the share cache: about 300 bytes a capture.
constexpr std::size_t max_kept_shares = 20000;

// Any number; every zarn-cloud process takes the same one while it migrates.
constexpr std::int64_t migration_lock = 0x7a61726e636c6f75;  // "zarnclou"
// Held for its life by the one process that runs the timed sweeps.
constexpr std::int64_t sweep_lock = 0x7a61726e73776570;  // "zarnswep"

// Each step runs once, in order, and is recorded in schema_version; a later
// release appends steps and never edits a published one.
constexpr const char* migrations[] = {
    R"sql(
CREATE TABLE accounts (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL);
CREATE TABLE codes (
  code_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  expires_at BIGINT NOT NULL,
  used BOOLEAN NOT NULL DEFAULT FALSE,
  grant_id BIGINT NOT NULL DEFAULT 0);
CREATE TABLE grants (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  revoked BOOLEAN NOT NULL DEFAULT FALSE);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  grant_id BIGINT NOT NULL REFERENCES grants(id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL,
  spent BOOLEAN NOT NULL DEFAULT FALSE);
CREATE INDEX refresh_tokens_by_grant ON refresh_tokens (grant_id);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  grant_id BIGINT NOT NULL REFERENCES grants(id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL);
CREATE INDEX access_tokens_by_grant ON access_tokens (grant_id);
CREATE TABLE captures (
  id TEXT PRIMARY KEY,
  share TEXT NOT NULL UNIQUE,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind SMALLINT NOT NULL,
  bytes BIGINT NOT NULL,
  width BIGINT NOT NULL,
  height BIGINT NOT NULL,
  taken_at BIGINT NOT NULL,
  duration_ms BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  file_stored BOOLEAN NOT NULL DEFAULT FALSE,
  poster_stored BOOLEAN NOT NULL DEFAULT FALSE,
  confirmed BOOLEAN NOT NULL DEFAULT FALSE);
CREATE INDEX captures_by_account ON captures (account_id, created_at);
CREATE INDEX captures_unconfirmed ON captures (created_at) WHERE NOT confirmed;
CREATE TABLE watermarks (
  account_id BIGINT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  logo TEXT,
  stamp TEXT);
CREATE TABLE web_sessions (
  session_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL);
)sql",
    R"sql(
CREATE TABLE web_session_sign_ins (
  session_hash TEXT PRIMARY KEY REFERENCES web_sessions(session_hash) ON DELETE CASCADE,
  code_hash TEXT NOT NULL,
  grant_id BIGINT NOT NULL DEFAULT 0);
CREATE INDEX web_session_sign_ins_by_code ON web_session_sign_ins (code_hash);
CREATE INDEX web_session_sign_ins_by_grant ON web_session_sign_ins (grant_id);
CREATE TABLE invites (
  code_hash TEXT PRIMARY KEY,
  expires_at BIGINT NOT NULL,
  used BOOLEAN NOT NULL DEFAULT FALSE);
)sql",
    // Expiry of captures, and their thumbnails.
    R"sql(
ALTER TABLE accounts ADD COLUMN capture_lifetime BIGINT NOT NULL DEFAULT 0;
ALTER TABLE captures ADD COLUMN expires_at BIGINT NOT NULL DEFAULT 0;
ALTER TABLE captures ADD COLUMN thumbnail_stored BOOLEAN NOT NULL DEFAULT FALSE;
CREATE INDEX captures_by_expiry ON captures (expires_at) WHERE expires_at > 0;
)sql",
};

using Param = std::optional<std::string>;

// Parameters travel as text, so numbers are written in decimal. Just the two 64-bit types have an
// overload: a 32-bit unsigned value would be ambiguous and has to be widened first, as
// insert_capture does with width and height.
std::string number(std::int64_t value) { return std::to_string(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }

// One answer of the server, cleared on scope exit.
class Result {
 public:
  // Takes ownership of the result. Null is allowed and stands for "no answer": libpq reports it as
  // a fatal error, so ok() is false and rows() and changed() are 0.
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&&) = delete;

  // A command without rows ends in COMMAND_OK; a SELECT or a RETURNING clause ends in TUPLES_OK,
  // even with no row at all.
  bool ok() const {
    const auto status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return ok() ? PQntuples(result_) : 0; }
  // libpq gives the count as text, empty for commands that have none, which reads as 0. For a
  // statement that starts with WITH, it is the count of the outer statement, not of the ones
  // inside WITH.
  std::int64_t changed() const { return ok() ? std::atoll(PQcmdTuples(result_)) : 0; }
  // The row must be below rows(). A NULL reads as an empty string here, as 0 in integer() and as
  // false in flag(); optional_text() tells it apart.
  std::string text(int row, int column) const { return PQgetvalue(result_, row, column); }
  std::int64_t integer(int row, int column) const { return std::atoll(PQgetvalue(result_, row, column)); }
  // Answers come in text format, where a boolean is "t" or "f".
  bool flag(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }
  std::optional<std::string> optional_text(int row, int column) const {
    if (PQgetisnull(result_, row, column)) return std::nullopt;
    return text(row, column);
  }
  std::string error() const { return result_ ? PQresultErrorMessage(result_) : "no answer"; }

 private:
  PGresult* result_;
};

// One connection and the statements prepared on it. Each statement is parsed
// and planned once per connection instead of at every request.
class Connection {
 public:
  explicit Connection(PGconn* pg) : pg_(pg) {}
  ~Connection() { PQfinish(pg_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* pg() const { return pg_; }
  // Both answers come from what libpq already knows, without asking the server.
  bool reusable() const { return PQstatus(pg_) == CONNECTION_OK && PQtransactionStatus(pg_) == PQTRANS_IDLE; }

  // The name `sql` is prepared under, preparing it first; empty on failure.
  std::string prepared(const std::string& sql) {
    // Looked up by the exact SQL text, and entries stay as long as the connection. The text must
    // therefore come from a fixed set, with values passed as parameters; values pasted into it
    // would add a statement for each one.
    if (auto found = prepared_.find(sql); found != prepared_.end()) return found->second;
    // Entries are never erased, so the count gives an unused name: the first statement is zarn_0,
    // the second zarn_1. A failed prepare stores nothing, and its name is tried again by the next
    // one.
    std::string name = "zarn_" + std::to_string(prepared_.size());
    // No parameter types are given, so the server infers them from where each parameter is used.
    // This is why some statements spell out a cast such as $1::BIGINT.
    Result done(PQprepare(pg_, name.c_str(), sql.c_str(), 0, nullptr));
    if (!done.ok()) return {};
    prepared_.emplace(sql, name);
    return name;
  }

 private:
  PGconn* pg_;
  std::unordered_map<std::string, std::string> prepared_;
};

void report(const Result& result) {
  std::string message = result.error();
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::fprintf(stderr, "zarn-cloud: database: %s\n", message.c_str());
}

// Runs `sql` with text parameters; a failure is written to stderr, once, here,
// so the callers can treat a failed statement like an empty answer.
Result run(Connection* connection, const char* sql, const std::vector<Param>& params = {}) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // A missing value becomes a null pointer, which libpq sends as SQL NULL. The pointers look into
  // `params`, which outlives the call.
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  const std::string name = connection->prepared(sql);
  // When preparing failed, the SQL is sent directly instead, so there is still a result that
  // carries an answer or an error.
  Result result(name.empty() ? PQexecParams(connection->pg(), sql, static_cast<int>(values.size()), nullptr,
                                            values.data(), nullptr, nullptr, 0)
                             : PQexecPrepared(connection->pg(), name.c_str(), static_cast<int>(values.size()),
                                              values.data(), nullptr, nullptr, 0));
  if (!result.ok()) report(result);
  return result;
}

// Statements without parameters, as one string, neither prepared nor kept.
Result run_script(Connection* connection, const char* sql) {
  // PQexec accepts several statements in one string, which a prepared statement does not; the
  // migration steps depend on that. When one statement fails, the ones after it are not run and
  // the failure is the result.
  Result result(PQexec(connection->pg(), sql));
  if (!result.ok()) report(result);
  return result;
}

// Open connections waiting for the next request. The worker lanes bound how
// many run at once, so the pool needs no limit of its own.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::string conninfo) : conninfo_(std::move(conninfo)) {}

  std::expected<std::unique_ptr<Connection>, std::string> take() {
    {
      std::lock_guard lock(mutex_);
      // Takes the connection given back last. Those found unusable are closed as they leave the
      // list, and the search goes on until one fits or none is left.
      while (!idle_.empty()) {
        std::unique_ptr<Connection> c = std::move(idle_.back());
        idle_.pop_back();
        if (c->reusable()) return c;
      }
    }
    // A server that does not answer must not hold a request forever; a
    // connect_timeout of the address's own comes later and wins.
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", conninfo_.c_str(), nullptr};
    // The lock is released by now, so a slow connect does not hold up other threads that take or
    // give back. The final 1 makes libpq read dbname as a whole connection string.
    auto c = std::make_unique<Connection>(PQconnectdbParams(keywords, values, 1));
    if (PQstatus(c->pg()) != CONNECTION_OK) {
      // A null connection means libpq could not allocate one, so there is no message to ask it
      // for.
      std::string error = c->pg() ? PQerrorMessage(c->pg()) : "out of memory";
      while (!error.empty() && error.back() == '\n') error.pop_back();
      return std::unexpected("cannot connect to the database: " + error);
    }
    return c;
  }

  void give_back(std::unique_ptr<Connection> c) {
    // A connection left inside a transaction (a failure halfway) or broken is not reused.
    if (!c->reusable()) return;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
  }

 private:
  std::string conninfo_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// A connection for the length of one call.
class Lease {
 public:
  // A failed take is reported here and leaves the lease empty. Callers test the lease before they
  // use get(), which is then null.
  explicit Lease(ConnectionPool& pool) : pool_(pool) {
    auto taken = pool.take();
    if (taken) {
      connection_ = std::move(*taken);
    } else {
      std::fprintf(stderr, "zarn-cloud: %s\n", taken.error().c_str());
    }
  }
  ~Lease() {
    if (connection_) pool_.give_back(std::move(connection_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  explicit operator bool() const { return connection_ != nullptr; }
  Connection* get() const { return connection_.get(); }

 private:
  ConnectionPool& pool_;
  std::unique_ptr<Connection> connection_;
};

// BEGIN … COMMIT around `body`, which answers whether to commit.
template <typename Body>
bool in_transaction(Connection* c, Body&& body) {
  // The body must answer false when one of its statements fails. PostgreSQL answers COMMIT in a
  // failed transaction with a rollback that still counts as a successful command, so answering
  // true there would pass for a commit. Variables the body has set keep their values after a
  // rollback; callers have to allow for that.
  if (!run_script(c, "BEGIN").ok()) return false;
  if (!body()) {
    run_script(c, "ROLLBACK");
    return false;
  }
  return run_script(c, "COMMIT").ok();
}

// read_capture finds these by position, from id at 0 to expires_at at 14, so a change here needs
// the same change there. A query may select more columns after them, as take_expired_captures
// does.
constexpr const char* capture_columns =
    "id, share, account_id, kind, bytes, width, height, taken_at, duration_ms, created_at, file_stored, "
    "poster_stored, confirmed, thumbnail_stored, expires_at";

// An account's captures that are served: confirmed and not expired.
constexpr const char* shared_condition = "account_id = $1 AND confirmed AND (expires_at = 0 OR expires_at > $2)";

Capture read_capture(const Result& r, int row) {
  Capture c;
  c.id = r.text(row, 0);
  c.share = r.text(row, 1);
  c.account_id = r.integer(row, 2);
  // insert_capture writes 1 for a video and 0 for a picture; any value but 1 reads as a picture.
  c.kind = r.integer(row, 3) == 1 ? CaptureKind::Video : CaptureKind::Picture;
  c.bytes = static_cast<std::uint64_t>(r.integer(row, 4));
  c.width = static_cast<std::uint32_t>(r.integer(row, 5));
  c.height = static_cast<std::uint32_t>(r.integer(row, 6));
  c.taken_at = static_cast<std::uint64_t>(r.integer(row, 7));
  c.duration_ms = static_cast<std::uint64_t>(r.integer(row, 8));
  c.created_at = r.integer(row, 9);
  c.file_stored = r.flag(row, 10);
  c.poster_stored = r.flag(row, 11);
  c.confirmed = r.flag(row, 12);
  c.thumbnail_stored = r.flag(row, 13);
  c.expires_at = r.integer(row, 14);
  return c;
}

// Expects id, email and password_hash in this order. Nothing comes back both when no row matched
// and when the statement failed.
std::optional<Account> read_account(const Result& r) {
  if (r.rows() == 0) return std::nullopt;
  return Account{r.integer(0, 0), r.text(0, 1), r.text(0, 2)};
}

std::optional<std::int64_t> first_integer(const Result& r) {
  if (r.rows() == 0) return std::nullopt;
  return r.integer(0, 0);
}

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(const std::string& conninfo) : pool_(conninfo), conninfo_(conninfo) {}

  // Once the schema is in place: a database that is refused gets no listener.
  void listen_for_withdrawals() { removals_ = std::make_unique<CaptureRemovalListener>(conninfo_, shares_); }

  std::optional<Account> find_account(std::string_view email) override {
    return read_account(query("SELECT id, email, password_hash FROM accounts WHERE email = $1", {std::string(email)}));
  }

  std::optional<Account> account(std::int64_t id) override {
    return read_account(query("SELECT id, email, password_hash FROM accounts WHERE id = $1", {number(id)}));
  }

  std::optional<Account> create_account(std::string_view email, std::string_view password_hash,
                                        std::int64_t now) override {
    // An address that is already taken inserts nothing and returns no row, so the caller gets
    // nothing instead of the existing account. The UNIQUE constraint on email settles two
    // simultaneous sign-ups.
    return read_account(
        query("INSERT INTO accounts (email, password_hash, created_at) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING "
              "RETURNING id, email, password_hash",
              {std::string(email), std::string(password_hash), number(now)}));
  }

  void add_code(const AuthCode& code) override {
    query(
        "INSERT INTO codes (code_hash, account_id, client_id, redirect_uri, code_challenge, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {code.code_hash, number(code.account_id), code.client_id, code.redirect_uri, code.code_challenge,
         number(code.expires_at)});
  }

  // Hands out a sign-in code for one exchange. Fresh is answered to the call whose commit marked
  // the code used; a later call gets AlreadyUsed. An unknown code or a database failure leaves the
  // default TakenCode, or what had been read before the failure.
  TakenCode take_code(std::string_view code_hash) override {
    TakenCode taken;
    Lease c(pool_);
    if (!c) return taken;
    // The row lock makes a second exchange of the same code wait for the
    // first, and then see it used.
    const bool taken_now = in_transaction(c.get(), [&] {
      Result r = run(c.get(),
                     "SELECT account_id, client_id, redirect_uri, code_challenge, expires_at, used, grant_id "
                     "FROM codes WHERE code_hash = $1 FOR UPDATE",
                     {std::string(code_hash)});
      if (r.rows() == 0) return false;
      // Filled in before `used` is looked at, so that a replay also learns the grant of the first
      // exchange. The expiry is handed back in the code and not compared here.
      taken.code =
          AuthCode{std::string(code_hash), r.integer(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3), r.integer(0, 4)};
      taken.grant_id = r.integer(0, 6);
      if (r.flag(0, 5)) {
        taken.state = CodeState::AlreadyUsed;
        // Nothing was changed, so the transaction is rolled back, while `taken` keeps the code,
        // the grant and the state.
        return false;
      }
      if (!run(c.get(), "UPDATE codes SET used = TRUE WHERE code_hash = $1", {std::string(code_hash)}).ok()) {
        return false;
      }
      taken.state = CodeState::Fresh;
      return true;
    });
    // A commit that failed took nothing.
    if (taken.state == CodeState::Fresh && !taken_now) taken = TakenCode{};
    return taken;
  }

  void set_code_grant(std::string_view code_hash, std::int64_t grant_id) override {
    // Both updates happen in one statement and take effect together; PostgreSQL runs the one
    // inside WITH although nothing refers to it. Copying the grant to the sign-ins made with this
    // code lets a later revocation find their browser sessions.
    query(
        "WITH code AS (UPDATE codes SET grant_id = $1 WHERE code_hash = $2) "
        "UPDATE web_session_sign_ins SET grant_id = $1 WHERE code_hash = $2",
        {number(grant_id), std::string(code_hash)});
  }

  std::int64_t create_grant(std::int64_t account_id, std::int64_t now) override {
    // 0 means that no grant was made. Generated ids start at 1, and 0 is also the column default
    // for "no grant yet" in codes and web_session_sign_ins.
    return first_integer(query("INSERT INTO grants (account_id, created_at) VALUES ($1, $2) RETURNING id",
                               {number(account_id), number(now)}))
        .value_or(0);
  }

  void revoke_grant(std::int64_t grant_id) override {
    // Marks the grant and deletes the browser sessions tied to it in one statement. Sign-ins hold
    // 0 until set_code_grant fills them in, so the argument must be an id that create_grant
    // returned, never 0.
    query(
        "WITH revoked AS (UPDATE grants SET revoked = TRUE WHERE id = $1) "
        "DELETE FROM web_sessions WHERE session_hash IN "
        "(SELECT session_hash FROM web_session_sign_ins WHERE grant_id = $1)",
        {number(grant_id)});
  }

  void add_refresh_token(std::string_view token_hash, std::int64_t grant_id, std::int64_t expires_at) override {
    query("INSERT INTO refresh_tokens (token_hash, grant_id, expires_at) VALUES ($1, $2, $3)",
          {std::string(token_hash), number(grant_id), number(expires_at)});
  }

  // Spends a refresh token, which works once. Active is answered only after the commit; if the
  // update or the commit fails, the state stays at its default although grant_id and account_id
  // are filled in.
  UsedRefresh use_refresh_token(std::string_view token_hash, std::int64_t now) override {
    UsedRefresh used;
    Lease c(pool_);
    if (!c) return used;
    // Two processes spending one token at once: the row lock lets the first
    // finish, and the second then reads the token as spent.
    const bool spent_now = in_transaction(c.get(), [&] {
      // OF r locks the token's row alone, leaving the joined grant row unlocked for other tokens
      // of the same grant.
      Result r = run(c.get(),
                     "SELECT r.grant_id, r.spent, r.expires_at, g.revoked, g.account_id FROM refresh_tokens r "
                     "JOIN grants g ON g.id = r.grant_id WHERE r.token_hash = $1 FOR UPDATE OF r",
                     {std::string(token_hash)});
      if (r.rows() == 0) return false;
      used.grant_id = r.integer(0, 0);
      used.account_id = r.integer(0, 4);
      // Checked before revocation and expiry, so a spent token counts as replayed even when its
      // grant has been revoked or its time is over.
      if (r.flag(0, 1)) {
        used.state = RefreshState::Replayed;
        return false;
      }
      // The expiry moment itself is too late: a token with expires_at 1000 works at 999 and is
      // refused at 1000.
      if (r.flag(0, 3) || r.integer(0, 2) <= now) {
        used.state = RefreshState::Refused;
        return false;
      }
      return run(c.get(), "UPDATE refresh_tokens SET spent = TRUE WHERE token_hash = $1", {std::string(token_hash)})
          .ok();
    });
    if (spent_now) used.state = RefreshState::Active;
    return used;
  }

  void add_access_token(std::string_view token_hash, std::int64_t grant_id, std::int64_t expires_at) override {
    query("INSERT INTO access_tokens (token_hash, grant_id, expires_at) VALUES ($1, $2, $3)",
          {std::string(token_hash), number(grant_id), number(expires_at)});
  }

  std::optional<std::int64_t> access_account(std::string_view token_hash, std::int64_t now) override {
    // The grant is joined in at each lookup, so revoking it ends its access tokens at once,
    // without touching their rows.
    return first_integer(
        query("SELECT g.account_id FROM access_tokens a JOIN grants g ON g.id = a.grant_id "
              "WHERE a.token_hash = $1 AND a.expires_at > $2 AND NOT g.revoked",
              {std::string(token_hash), number(now)}));
  }

  // Accepts the hash of a refresh token or of an access token and revokes the whole grant behind
  // it. True means that the token was known, also when the grant had been revoked before; an
  // unknown token and a failed statement both answer false.
  bool revoke_token(std::string_view token_hash) override {
    // One statement: the grant is found and revoked, and its browser sessions end, atomically.
    return query(
               "WITH revoked AS (UPDATE grants SET revoked = TRUE WHERE id IN (SELECT grant_id FROM refresh_tokens "
               "WHERE token_hash = $1 UNION ALL SELECT grant_id FROM access_tokens WHERE token_hash = $1) "
               "RETURNING id), ended AS (DELETE FROM web_sessions WHERE session_hash IN (SELECT session_hash FROM "
               "web_session_sign_ins WHERE grant_id IN (SELECT id FROM revoked))) SELECT id FROM revoked",
               {std::string(token_hash)})
               .rows() > 0;
  }

  // Admits a new capture if the account's quota allows it and inserts it in the same transaction.
  // A missing account, a failed statement and a failed commit all give Unavailable; other refusals
  // come from admit_capture.
  CaptureAdmission add_capture_within(const Capture& c, const CaptureQuota& quota, std::int64_t open_since) override {
    Lease lease(pool_);
    if (!lease) return CaptureAdmission::Unavailable;
    CaptureAdmission admission = CaptureAdmission::Unavailable;
    // The account's row lock makes two starts of one account, in any
    // processes, take turns between the count and the insert.
    const bool added = in_transaction(lease.get(), [&] {
      if (run(lease.get(), "SELECT id FROM accounts WHERE id = $1 FOR UPDATE", {number(c.account_id)}).rows() == 0) {
        return false;
      }
      // Unconfirmed captures older than `open_since` count for nothing. With 500 bytes confirmed,
      // 200 in one recent unconfirmed capture and 300 in an older one, the three columns are 700,
      // 200 and 1. COALESCE is needed because SUM over no rows is NULL.
      Result use = run(lease.get(),
                       "SELECT COALESCE(SUM(bytes) FILTER (WHERE confirmed OR created_at >= $2), 0), "
                       "COALESCE(SUM(bytes) FILTER (WHERE NOT confirmed AND created_at >= $2), 0), "
                       "COUNT(*) FILTER (WHERE NOT confirmed AND created_at >= $2) "
                       "FROM captures WHERE account_id = $1",
                       {number(c.account_id), number(open_since)});
      if (use.rows() == 0) return false;
      admission = admit_capture(
          c, quota,
          QuotaUse{static_cast<std::uint64_t>(use.integer(0, 0)), static_cast<std::uint64_t>(use.integer(0, 1)),
                   static_cast<std::uint64_t>(use.integer(0, 2))});
      return admission == CaptureAdmission::Added && insert_capture(lease.get(), c);
    });
    // The verdict was reached inside the transaction, so Added stands only if the row was also
    // inserted and committed.
    if (admission == CaptureAdmission::Added && !added) return CaptureAdmission::Unavailable;
    return admission;
  }

  std::optional<Capture> capture(std::string_view id) override {
    return one_capture(std::string("SELECT ") + capture_columns + " FROM captures WHERE id = $1", id);
  }

  std::optional<Capture> capture_by_share(std::string_view share) override {
    if (auto kept = shares_.find(share, unix_now())) return kept;
    // Read before the query and passed on with the row. Read afterwards, it would hide a
    // withdrawal that arrived while the row was being fetched.
    const std::uint64_t generation = shares_.generation();
    auto found = one_capture(std::string("SELECT ") + capture_columns + " FROM captures WHERE share = $1", share);
    // Only rows that exist are kept; a share that is not found is looked up in the database again
    // next time.
    if (found) shares_.keep(*found, generation);
    return found;
  }

  bool mark_stored(std::string_view id, bool poster) override {
    // A confirmed capture no longer matches, so a late upload changes nothing and gets false.
    return query(poster ? "UPDATE captures SET poster_stored = TRUE WHERE id = $1 AND NOT confirmed"
                        : "UPDATE captures SET file_stored = TRUE WHERE id = $1 AND NOT confirmed",
                 {std::string(id)})
               .changed() > 0;
  }

  bool confirm_capture(std::string_view id, std::int64_t now) override {
    // Needs the file to be stored and is harmless to repeat. With a lifetime of 600, confirming at
    // 1000 sets the expiry to 1600; confirming again at 1200 leaves 1600 and still answers true. A
    // lifetime of 0 gives expires_at 0, which means the capture never expires.
    return query(
               "UPDATE captures c SET confirmed = TRUE, expires_at = CASE WHEN c.confirmed THEN c.expires_at "
               "WHEN a.capture_lifetime > 0 THEN $2::BIGINT + a.capture_lifetime ELSE 0 END FROM accounts a "
               "WHERE c.id = $1 AND c.file_stored AND a.id = c.account_id",
               {std::string(id), number(now)})
               .changed() > 0;
  }

  bool mark_thumbnail_stored(std::string_view id) override {
    // Unlike mark_stored, this also applies to a capture that is already confirmed.
    return query("UPDATE captures SET thumbnail_stored = TRUE WHERE id = $1", {std::string(id)}).changed() > 0;
  }

  // The other processes forget what they kept of the capture, as for a withdrawal.
  bool set_capture_expiry(std::string_view id, std::int64_t expires_at) override {
    static const std::string sql =
        "WITH changed AS (UPDATE captures SET expires_at = $2 WHERE id = $1 AND confirmed RETURNING share) " +
        std::string("SELECT share, pg_notify('") + capture_removals_channel + "', share) FROM changed";
    // An unconfirmed capture does not match and gets false, since its expiry is set when it is
    // confirmed. Without a changed row, pg_notify is not called either.
    Result r = query(sql.c_str(), {std::string(id), number(expires_at)});
    if (r.rows() == 0) return false;
    // This process gets the notification too, but later and on the listener's thread; forgetting
    // here makes the change count by the time the call returns.
    shares_.forget(r.text(0, 0));
    return true;
  }

  // Every process forgets the capture once the deletion commits.
  bool delete_capture(std::string_view id) override {
    static const std::string sql = "WITH gone AS (DELETE FROM captures WHERE id = $1 RETURNING share) " +
                                   std::string("SELECT share, pg_notify('") + capture_removals_channel +
                                   "', share) FROM gone";
    // The deletion and its announcement are one statement: PostgreSQL delivers the notice if the
    // deletion commits and drops it otherwise.
    Result r = query(sql.c_str(), {std::string(id)});
    if (r.rows() == 0) return false;
    shares_.forget(r.text(0, 0));
    return true;
  }

  std::vector<Capture> captures_of(std::int64_t account_id) override {
    // Lists unconfirmed and expired captures as well, unlike shared_captures_of.
    return capture_list("account_id = $1 ORDER BY created_at DESC, taken_at DESC", account_id);
  }

  std::vector<Capture> shared_captures_of(std::int64_t account_id, std::int64_t now, std::int64_t offset,
                                          std::int64_t limit) override {
    // The id at the end settles ties between captures with equal times; without it a capture could
    // appear on two pages or on none. A limit of 20 with an offset of 40 gives the 41st to the
    // 60th.
    static const std::string sql = std::string("SELECT ") + capture_columns + " FROM captures WHERE " +
                                   shared_condition + " ORDER BY created_at DESC, taken_at DESC, id LIMIT $3 OFFSET $4";
    Result r = query(sql.c_str(), {number(account_id), number(now), number(limit), number(offset)});
    std::vector<Capture> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(read_capture(r, row));
    return out;
  }

  std::int64_t shared_capture_count(std::int64_t account_id, std::int64_t now) override {
    // Uses the same condition as shared_captures_of, so the count fits the pages.
    static const std::string sql = std::string("SELECT COUNT(*) FROM captures WHERE ") + shared_condition;
    return first_integer(query(sql.c_str(), {number(account_id), number(now)})).value_or(0);
  }

  std::vector<Capture> stale_captures(std::int64_t before) override {
    return capture_list("NOT confirmed AND created_at < $1", before);
  }

  // SKIP LOCKED: processes sweeping at once take different captures.
  std::vector<Capture> take_expired_captures(std::int64_t now, std::int64_t limit) override {
    static const std::string sql =
        "WITH gone AS (DELETE FROM captures WHERE id IN (SELECT id FROM captures WHERE expires_at > 0 AND "
        "expires_at <= $1 LIMIT $2 FOR UPDATE SKIP LOCKED) RETURNING " +
        std::string(capture_columns) + ") SELECT gone.*, pg_notify('" + capture_removals_channel +
        "', share) FROM gone";
    // The rows are already deleted when this returns, so the list is the last record of these
    // captures. At most `limit` are taken per call, and an empty list can also mean that the
    // statement failed.
    Result r = query(sql.c_str(), {number(now), number(limit)});
    std::vector<Capture> out;
    for (int row = 0; row < r.rows(); ++row) {
      // The pg_notify column comes after the fifteen capture columns and is left unread.
      out.push_back(read_capture(r, row));
      shares_.forget(out.back().share);
    }
    return out;
  }

  std::int64_t capture_lifetime(std::int64_t account_id) override {
    // 0 stands for no expiry, and is also the answer for an unknown account or a failed query.
    return first_integer(query("SELECT capture_lifetime FROM accounts WHERE id = $1", {number(account_id)}))
        .value_or(0);
  }

  void set_capture_lifetime(std::int64_t account_id, std::int64_t seconds) override {
    // Takes effect when a capture is confirmed; captures confirmed earlier keep the expiry they
    // have.
    query("UPDATE accounts SET capture_lifetime = $2 WHERE id = $1", {number(account_id), number(seconds)});
  }

  // The captures go first, each announced as a withdrawal, then the account
  // and, by cascade, its tokens, sessions and watermark.
  bool delete_account(std::int64_t account_id) override {
    static const std::string sql = "WITH gone AS (DELETE FROM captures WHERE account_id = $1 RETURNING share) " +
                                   std::string("SELECT share, pg_notify('") + capture_removals_channel +
                                   "', share) FROM gone";
    // Leaving the captures to the cascade would delete them without a notice and without returning
    // their shares.
    Result gone = query(sql.c_str(), {number(account_id)});
    for (int row = 0; row < gone.rows(); ++row) shares_.forget(gone.text(row, 0));
    // The answer is about the account's row alone, so an account without captures also gives true.
    return query("DELETE FROM accounts WHERE id = $1", {number(account_id)}).changed() > 0;
  }

  std::optional<StoredWatermark> watermark(std::int64_t account_id) override {
    Result r = query("SELECT text, logo, stamp FROM watermarks WHERE account_id = $1", {number(account_id)});
    if (r.rows() == 0) return std::nullopt;
    return StoredWatermark{r.text(0, 0), r.optional_text(0, 1), r.optional_text(0, 2)};
  }

  void put_watermark(std::int64_t account_id, const StoredWatermark& w) override {
    // Replaces the whole watermark: a logo or stamp that is missing in `w` becomes NULL, even if
    // one was stored before.
    query(
        "INSERT INTO watermarks (account_id, text, logo, stamp) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (account_id) DO UPDATE SET text = excluded.text, logo = excluded.logo, stamp = excluded.stamp",
        {number(account_id), w.text, w.logo, w.stamp});
  }

  void add_web_session(std::string_view session_hash, std::int64_t account_id, std::int64_t expires_at) override {
    query("INSERT INTO web_sessions (session_hash, account_id, expires_at) VALUES ($1, $2, $3)",
          {std::string(session_hash), number(account_id), number(expires_at)});
  }

  std::optional<std::int64_t> web_session_account(std::string_view session_hash, std::int64_t now) override {
    return first_integer(query("SELECT account_id FROM web_sessions WHERE session_hash = $1 AND expires_at > $2",
                               {std::string(session_hash), number(now)}));
  }

  void delete_web_session(std::string_view session_hash) override {
    query("DELETE FROM web_sessions WHERE session_hash = $1", {std::string(session_hash)});
  }

  void tie_web_session(std::string_view session_hash, std::string_view code_hash) override {
    // The session must exist already, as the foreign key demands. The grant starts at 0 and is
    // filled in by set_code_grant, which updates only the rows it finds, so the session has to be
    // tied before the code gets its grant.
    query("INSERT INTO web_session_sign_ins (session_hash, code_hash) VALUES ($1, $2)",
          {std::string(session_hash), std::string(code_hash)});
  }

  bool add_invite(std::string_view code_hash, std::int64_t expires_at) override {
    // A code that exists already breaks the primary key; that is reported on stderr and answered
    // with false.
    return query("INSERT INTO invites (code_hash, expires_at) VALUES ($1, $2)",
                 {std::string(code_hash), number(expires_at)})
        .ok();
  }

  bool invite_usable(std::string_view code_hash, std::int64_t now) override {
    // Only looks and reserves nothing: another process can take the invite right afterwards, so
    // the answer of take_invite is the one that counts.
    return query("SELECT 1 FROM invites WHERE code_hash = $1 AND NOT used AND expires_at > $2",
                 {std::string(code_hash), number(now)})
               .rows() > 0;
  }

  bool take_invite(std::string_view code_hash, std::int64_t now) override {
    // Test and change are one statement. Of two processes taking one invite, the second waits for
    // the first one's row lock, then finds it used, changes no row and gets false.
    return query("UPDATE invites SET used = TRUE WHERE code_hash = $1 AND NOT used AND expires_at > $2",
                 {std::string(code_hash), number(now)})
               .changed() > 0;
  }

  // Answers whether this process runs the timed sweeps, and is meant to be called again and again:
  // a process that does not lead tries for the lock at each call, so it takes over once the
  // leader's session has ended.
  bool lead_sweeps() override {
    std::lock_guard lock(sweep_mutex_);
    // The lock lives as long as the session that took it: a lost connection lost it.
    if (sweep_connection_ && !run(sweep_connection_.get(), "SELECT 1").ok()) sweep_connection_.reset();
    if (!sweep_connection_) {
      // This connection is never given back, since the lock belongs to its session. It stays here
      // until it fails or the database object is destroyed.
      auto taken = pool_.take();
      if (!taken) return false;
      sweep_connection_ = std::move(*taken);
      leading_sweeps_ = false;
    }
    // A session that holds an advisory lock gets it again on request and would then have to
    // release it twice, so it is asked for only while not held.
    if (!leading_sweeps_) {
      // The try form answers at once instead of waiting for the current leader.
      Result r = run(sweep_connection_.get(), "SELECT pg_try_advisory_lock($1)", {number(sweep_lock)});
      leading_sweeps_ = r.rows() > 0 && r.flag(0, 0);
    }
    return leading_sweeps_;
  }

  // Deletes what time has made useless. At 10000, codes go if they expired before 6400, tokens and
  // sessions if they expired before 10000. Grants come last, because they are judged by the tokens
  // still left; the hour since their creation protects a new grant whose tokens are not stored
  // yet.
  void purge_expired(std::int64_t now) override {
    // Used codes are kept a while past their expiry so that a replay still
    // finds them and revokes what the first exchange issued.
    for (const char* sql :
         {"DELETE FROM codes WHERE expires_at < $1::BIGINT - 3600", "DELETE FROM access_tokens WHERE expires_at < $1",
          "DELETE FROM refresh_tokens WHERE expires_at < $1", "DELETE FROM web_sessions WHERE expires_at < $1",
          "DELETE FROM invites WHERE expires_at < $1",
          "DELETE FROM grants g WHERE NOT EXISTS (SELECT 1 FROM refresh_tokens r WHERE r.grant_id = "
          "g.id) AND NOT EXISTS (SELECT 1 FROM access_tokens a WHERE a.grant_id = g.id) "
          "AND created_at < $1::BIGINT - 3600"}) {
      // Each deletion commits by itself, so one that fails does not hold back the rest, and the
      // next purge picks up what it left.
      query(sql, {number(now)});
    }
  }

  std::expected<void, std::string> migrate() {
    // One connection serves the whole migration, because the advisory lock belongs to the session
    // that took it.
    auto taken = pool_.take();
    if (!taken) return std::unexpected(taken.error());
    Connection* c = taken->get();
    std::string error;
    // A session lock, held across the steps' own transactions.
    if (!run(c, "SELECT pg_advisory_lock($1)", {number(migration_lock)}).ok()) {
      error = "cannot lock the schema: " + std::string(PQerrorMessage(c->pg()));
    } else {
      // A process that waited for the lock reads the version only now, so it finds the steps of
      // the first one recorded and skips them.
      error = apply_migrations(c);
      // Released before the connection returns to the pool, where its session, and with it the
      // lock, would live on and block other processes.
      run(c, "SELECT pg_advisory_unlock($1)", {number(migration_lock)});
    }
    pool_.give_back(std::move(*taken));
    if (!error.empty()) return std::unexpected(error);
    return {};
  }

 private:
  static std::string apply_migrations(Connection* c) {
    if (!run(c, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)").ok()) {
      return "cannot create schema_version";
    }
    // An empty table counts as version 0, so a new database gets all the steps.
    const auto current = first_integer(run(c, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    if (!current) return "cannot read the schema version";
    const std::int64_t known = static_cast<std::int64_t>(std::size(migrations));
    // A database migrated by a newer release is refused rather than used with a schema this one
    // does not know.
    if (*current > known) {
      return "the database's schema (version " + number(*current) + ") is newer than this zarn-cloud knows (" +
             number(known) + ")";
    }
    // Version n means that the first n steps are done. With three steps and version 1, the loop
    // runs indexes 1 and 2 and records versions 2 and 3.
    for (std::int64_t step = *current; step < known; ++step) {
      const bool applied = in_transaction(c, [&] {
        // PostgreSQL can roll back CREATE and ALTER, so a step and its version row take effect
        // together. After a failure the earlier steps stay, and the next start resumes at the one
        // that failed.
        return run_script(c, migrations[step]).ok() &&
               run(c, "INSERT INTO schema_version (version) VALUES ($1)", {number(step + 1)}).ok();
      });
      if (!applied) return "cannot bring the schema to version " + number(step + 1);
    }
    return {};
  }

  static bool insert_capture(Connection* connection, const Capture& c) {
    // The columns left out start at their defaults: nothing stored, not confirmed, no expiry.
    return run(connection,
               "INSERT INTO captures (id, share, account_id, kind, bytes, width, height, taken_at, duration_ms, "
               "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
               {c.id, c.share, number(c.account_id), number(std::int64_t{c.kind == CaptureKind::Video ? 1 : 0}),
                number(c.bytes), number(std::uint64_t{c.width}), number(std::uint64_t{c.height}), number(c.taken_at),
                number(c.duration_ms), number(c.created_at)})
        .ok();
  }

  // Runs one statement that commits by itself. Two calls may use different connections, so work
  // that must hold together needs one statement or a Lease with in_transaction.
  Result query(const char* sql, const std::vector<Param>& params = {}) {
    Lease c(pool_);
    if (!c) return Result(nullptr);
    // The lease ends on return, but the result owns its memory and can be read after the
    // connection has gone back to the pool.
    return run(c.get(), sql, params);
  }

  std::vector<Capture> capture_list(const char* condition, std::int64_t value) {
    // The condition becomes part of the SQL, so it must be fixed text that refers to the value as
    // $1.
    const std::string sql = std::string("SELECT ") + capture_columns + " FROM captures WHERE " + condition;
    Result r = query(sql.c_str(), {number(value)});
    std::vector<Capture> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(read_capture(r, row));
    return out;
  }

  std::optional<Capture> one_capture(const std::string& sql, std::string_view key) {
    Result r = query(sql.c_str(), {std::string(key)});
    if (r.rows() == 0) return std::nullopt;
    return read_capture(r, 0);
  }

  ConnectionPool pool_;
  const std::string conninfo_;
  ShareCache shares_{max_kept_shares};
  // Guards the two fields below, and is held during the queries of lead_sweeps, so callers take
  // turns.
  std::mutex sweep_mutex_;
  std::unique_ptr<Connection> sweep_connection_;  // holds the sweep lock while leading_sweeps_
  bool leading_sweeps_ = false;
  std::unique_ptr<CaptureRemovalListener> removals_;  // last: stops before the cache goes
};

// A password on the command line is readable by every user of the machine
// (/proc/PID/cmdline); libpq reads it from PGPASSWORD or a password file instead.
std::expected<void, std::string> refuse_password(const std::string& conninfo) {
  char* error = nullptr;
  // Reads keyword strings and URIs alike and returns only what the string itself holds: a password
  // from PGPASSWORD or a password file does not show up here and is not refused.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    std::string message = error ? error : "out of memory";
    PQfreemem(error);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return std::unexpected("--database: " + message);
  }
  bool has_password = false;
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    // An empty password counts as none.
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) has_password = true;
  }
  PQconninfoFree(options);
  if (has_password) {
    return std::unexpected(
        "--database must not hold the password: put it in PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Database>, std::string> open_postgres_database(const std::string& conninfo) {
  // Checked before anything connects.
  if (auto checked = refuse_password(conninfo); !checked) return std::unexpected(checked.error());
  auto db = std::make_unique<PostgresDatabase>(conninfo);
  if (auto migrated = db->migrate(); !migrated) return std::unexpected(migrated.error());
  // Starts a thread that uses the share cache inside `db`. The object lives on the heap and only
  // its pointer moves on return, so that reference stays valid.
  db->listen_for_withdrawals();
  return db;
}

}  // namespace zarn::server
