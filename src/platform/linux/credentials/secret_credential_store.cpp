/*
 * Keeps credentials in the desktop's password store through libsecret, one entry for each account
 * under a common service name. Every operation makes one blocking call, guarded by a CallLimit
 * whose watcher thread cancels it when the time is up. A cancelled call comes back as an ordinary
 * error, so the caller is not held up by a store that does not answer.
 */
#include "platform/linux/credentials/secret_credential_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zarn::platform {
namespace {

// Built on first use, which the language makes safe between threads, and kept until the program
// ends.
const SecretSchema* schema() {
  // Matched by attributes only, so entries stay readable if the schema name ever changes.
  static SecretSchema* const s =
      secret_schema_new("app.zarn.screenzarn.Credential", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return s;
}

// Cancels the libsecret call it guards when the limit passes first.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watcher_([this, limit] {
          std::unique_lock lock(mutex_);
          // The predicate covers a call that finished before the watcher began to wait, so a
          // notification sent too early is not missed.
          if (!finished_cv_.wait_for(lock, limit, [this] { return finished_; })) {
            g_cancellable_cancel(cancellable_);
          }
        }) {}
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;
  // Ends the watcher early when the call was quick. The join comes before the unref, because the
  // watcher may be cancelling at that moment.
  ~CallLimit() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_cv_.notify_one();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  // Declared last, so that the thread starts only after the members it uses have been constructed.
  std::thread watcher_;
};

// Takes over the error: its message is copied before it is freed. The fallback serves a failure
// that came without a message.
std::string take_message(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

class SecretCredentialStore final : public CredentialStore {
 public:
  explicit SecretCredentialStore(std::chrono::milliseconds limit) : limit_(limit) {}

  // A missing entry, a failure and a timeout all read as no value; the caller cannot tell them
  // apart.
  std::optional<std::string> read(const std::string& account) override {
    CallLimit guard(limit_);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), guard.cancellable(), &error, "service", credential_service,
                                               "account", account.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    // Clears the password from memory before freeing it, which g_free would not do; the copy
    // returned is the caller's.
    secret_password_free(value);
    return out;
  }

  std::expected<void, std::string> write(const std::string& account, const std::string& value) override {
    CallLimit guard(limit_);
    GError* error = nullptr;
    // Only shown to the user in password managers; lookups go by service and account.
    const std::string label = "Screen ZARN (" + account + ")";
    // An entry with the same service and account is replaced, not doubled.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                   guard.cancellable(), &error, "service", credential_service,
                                                   "account", account.c_str(), nullptr);
    if (!ok || error != nullptr) {
      return std::unexpected(take_message(error, "The password store did not accept the entry."));
    }
    return {};
  }

  // Failures are dropped, so a return does not prove that the entry is gone.
  void remove(const std::string& account) override {
    CallLimit guard(limit_);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), guard.cancellable(), &error, "service", credential_service, "account",
                               account.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

// The limit holds for each call separately: with 500 ms, a read followed by a write may take about
// a second.
std::unique_ptr<CredentialStore> make_secret_credential_store(std::chrono::milliseconds call_limit) {
  return std::make_unique<SecretCredentialStore>(call_limit);
}

}  // namespace zarn::platform
