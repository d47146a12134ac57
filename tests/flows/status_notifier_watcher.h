// The tray host's side of a desktop that shows StatusNotifierItems (as KDE,
// GNOME's AppIndicator extension or waybar do), on the test desktop's session
// bus: it owns org.kde.StatusNotifierWatcher, says a host is there, and keeps
// the items that register for the test to read through connection().
#pragma once
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::flows_test {

// Where an item's org.kde.StatusNotifierItem object is.
struct NotifierItem {
  std::string bus_name;
  std::string path;
};

class StatusNotifierWatcher {
 public:
  // On the bus at `address`; ready() once the name is owned.
  explicit StatusNotifierWatcher(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~StatusNotifierWatcher() {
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
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }
  std::vector<NotifierItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // For calls to the items; GDBus connections may be used from any thread.
  GDBusConnection* connection() const { return connection_; }

 private:
  enum class State { Starting, Owned, Failed };

  static constexpr const char* interface_xml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";
  static constexpr const char* object_path = "/StatusNotifierWatcher";
  static constexpr const char* interface_name = "org.kde.StatusNotifierWatcher";

  void serve(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = connection_ != nullptr ? g_dbus_node_info_new_for_xml(interface_xml, nullptr) : nullptr;
    static const GDBusInterfaceVTable vtable{
        &StatusNotifierWatcher::on_call, &StatusNotifierWatcher::on_get, nullptr, {}};
    bool owned = false;
    if (node != nullptr && g_dbus_connection_register_object(connection_, object_path, node->interfaces[0], &vtable,
                                                             this, nullptr, nullptr) != 0) {
      GVariant* answer = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", interface_name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (answer != nullptr) {
        guint32 reply = 0;
        g_variant_get(answer, "(u)", &reply);
        owned = reply == 1;  // primary owner
        g_variant_unref(answer);
      }
    }
    g_clear_error(&error);
    {
      std::lock_guard lock(mutex_);
      state_ = owned ? State::Owned : State::Failed;
    }
    changed_.notify_all();
    if (owned) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  }

  // Items give either their object's path (libappindicator's way, the object
  // then being on the caller's connection) or a bus name whose object is at
  // the protocol's usual path.
  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const bool path_only = service[0] == '/';
      NotifierItem item{path_only ? sender : service, path_only ? service : "/StatusNotifierItem"};
      const std::string registered = item.bus_name + item.path;
      {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(std::move(item));
      }
      g_dbus_connection_emit_signal(connection, nullptr, object_path, interface_name, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", registered.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const NotifierItem& item : self->items_)
      g_variant_builder_add(&names, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&names);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::vector<NotifierItem> items_;
};

}  // namespace zarn::flows_test
