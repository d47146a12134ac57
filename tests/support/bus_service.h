// A service of the test's own on a session bus: a thread with a main context
// and connection of its own exports one object and owns one name for as long
// as the service lives; the object's calls run on that thread.
#pragma once
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zarn::test {

struct BusObject {
  const char* name;           // the well-known name to own
  const char* path;           // where the object is
  const char* interface_xml;  // one interface
  const GDBusInterfaceVTable* vtable;
  void* data;  // handed to the vtable's functions
};

class BusService {
 public:
  // On the bus at `address`; returns once the name is owned or refused.
  BusService(const std::string& address, BusObject object) : object_(object) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~BusService() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }
  // For signals and calls from the test; GDBus connections may be used from any thread.
  GDBusConnection* connection() const { return connection_; }

 private:
  enum class State { Starting, Owned, Failed };

  bool own_name() {
    GVariant* answer = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "RequestName",
                                                   g_variant_new("(su)", object_.name, 4u /* do not queue */),
                                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer == nullptr) return false;
    guint32 reply = 0;
    g_variant_get(answer, "(u)", &reply);
    g_variant_unref(answer);
    return reply == 1;  // primary owner
  }

  void serve(const std::string& address) {
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node =
        connection_ != nullptr ? g_dbus_node_info_new_for_xml(object_.interface_xml, nullptr) : nullptr;
    const bool owned = node != nullptr &&
                       g_dbus_connection_register_object(connection_, object_.path, node->interfaces[0], object_.vtable,
                                                         object_.data, nullptr, nullptr) != 0 &&
                       own_name();
    {
      std::lock_guard lock(mutex_);
      state_ = owned ? State::Owned : State::Failed;
    }
    changed_.notify_all();
    if (owned) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  }

  BusObject object_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
};

}  // namespace zarn::test
