// A Secret Service that never answers, as a keyring waiting on an unlock
// prompt nobody sees: every call gives up at its limit instead of hanging.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "account/session_store.h"
#include "platform/linux/credentials/secret_credential_store.h"

namespace zarn {
namespace {

// Drops every method call that reaches the connection, so no caller ever gets an answer.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

class SilentSecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A private session bus of this process, so the real keyring is not reached.
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {};
    char pid[64] = {};
    ASSERT_NE(std::fgets(address, sizeof address, daemon), nullptr);
    ASSERT_NE(std::fgets(pid, sizeof pid, daemon), nullptr);
    ::pclose(daemon);
    std::string text(address);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    daemon_pid = std::atoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);

    GError* error = nullptr;
    owner = g_dbus_connection_new_for_address_sync(
        text.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(owner, nullptr) << (error ? error->message : "");
    g_dbus_connection_add_filter(owner, swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    g_variant_unref(reply);
  }
  static void TearDownTestSuite() {
    if (owner != nullptr) g_object_unref(owner);
    if (daemon_pid > 0) ::kill(daemon_pid, SIGTERM);
  }
  static inline GDBusConnection* owner = nullptr;
  static inline int daemon_pid = 0;
};

TEST_F(SilentSecretService, EveryCallEndsAsAnUnreadableStore) {
  auto store = platform::make_secret_credential_store(std::chrono::milliseconds(300));
  EXPECT_FALSE(store->read("session").has_value());
  const auto written = store->write("session", "token");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().empty());
  store->remove("session");
  EXPECT_FALSE(save_refresh_token(store.get(), "token").has_value());
  EXPECT_FALSE(load_refresh_token(store.get()).has_value());
}

}  // namespace
}  // namespace zarn
