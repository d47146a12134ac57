// The tray host's side of a desktop that shows StatusNotifierItems (as KDE,
// GNOME's AppIndicator extension or waybar do), on the test desktop's session
// bus: it owns org.kde.StatusNotifierWatcher, says a host is there, and keeps
// the items that register for the test to read through connection().
#pragma once
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"

namespace zarn::flows_test {

// Where an item's org.kde.StatusNotifierItem object is.
struct NotifierItem {
  std::string bus_name;
  std::string path;
};

class StatusNotifierWatcher {
 public:
  // On the bus at `address`; ready() once the name is owned.
  explicit StatusNotifierWatcher(const std::string& address)
      : bus_(address, {interface_name, object_path, interface_xml, &vtable, this}) {}

  bool ready() { return bus_.ready(); }
  std::vector<NotifierItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // For calls to the items; GDBus connections may be used from any thread.
  GDBusConnection* connection() const { return bus_.connection(); }

 private:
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

  static constexpr GDBusInterfaceVTable vtable{
      &StatusNotifierWatcher::on_call, &StatusNotifierWatcher::on_get, nullptr, {}};

  std::mutex mutex_;
  std::vector<NotifierItem> items_;
  test::BusService bus_;  // last: its thread stops before the rest goes
};

}  // namespace zarn::flows_test
