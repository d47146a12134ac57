// A desktop notification service on the test desktop's session bus: it owns
// org.freedesktop.Notifications, answers Notify as a real one does (a new id,
// or the replaced one) and keeps each notification for the test to read.
#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"

namespace zarn::flows_test {

// Plays the notification service on a session bus so that a test can see what a program announced
// and click on it. Bus calls enter at on_call, which passes Notify to record; record stores a
// ShownNotification and returns the id for the reply. The test reads the stored list through
// shown, and click_last signals back with the latest id. Bus calls and test calls may run on
// different threads, so the list and the ids are touched under one mutex.
struct ShownNotification {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string image_path;     // the "image-path" hint
  std::string desktop_entry;  // the "desktop-entry" hint
};

// The bus member gets a pointer to this object, and members are built in declaration order, so the
// mutex, the list and the ids already exist when the first call can arrive.
class NotificationService {
 public:
  // On the bus at `address`; ready() once the name is owned.
  explicit NotificationService(const std::string& address)
      : bus_(address, {"org.freedesktop.Notifications", object_path, interface_xml, &vtable, this}) {}

  bool ready() { return bus_.ready(); }
  // Returns a copy made under the lock, so a caller can index it while further notifications come
  // in.
  std::vector<ShownNotification> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Sends ActionInvoked for the last notification, as a click on it does.
  void click_last(const std::string& action) {
    // The id is copied out under the lock and the signal is sent after its release. Before the
    // first Notify the id is still 0, while fresh ids start at 1.
    std::uint32_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = last_id_;
    }
    g_dbus_connection_emit_signal(bus_.connection(), nullptr, object_path, "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action.c_str()), nullptr);
    // Emitting only queues the message; the flush blocks until it has been written out.
    g_dbus_connection_flush_sync(bus_.connection(), nullptr, nullptr);
  }

 private:
  static constexpr const char* object_path = "/org/freedesktop/Notifications";
  static constexpr const char* interface_xml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string name = method;
    if (name == "Notify") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->record(parameters)));
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"actions", "body", "body-markup", "icon-static", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "zarn", "1", "1.2"));
    } else {
      // A call left without a reply would keep its sender waiting until a timeout. The null value
      // sends an empty reply, which is what CloseNotification declares.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::uint32_t record(GVariant* parameters) {
    ShownNotification n;
    const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The &s strings point into parameters and must not be freed, so they are copied into n below.
    // The action iterator and the hints are owned here and need the free and unref that follow.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &n.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    n.app_name = app_name;
    n.summary = summary;
    n.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* text = nullptr;
    if (g_variant_lookup(hints, "image-path", "&s", &text)) n.image_path = text;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) n.desktop_entry = text;
    g_variant_unref(hints);
    std::lock_guard lock(mutex_);
    shown_.push_back(n);
    // Two fresh notifications get 1 and 2; one that then replaces 1 gets 1 back and leaves
    // next_id_ at 3. It is appended to the list all the same, so the list counts Notify calls, not
    // notifications on display.
    last_id_ = n.replaces_id != 0 ? n.replaces_id : next_id_++;
    return last_id_;
  }

  static constexpr GDBusInterfaceVTable vtable{&NotificationService::on_call, nullptr, nullptr, {}};

  std::mutex mutex_;
  std::vector<ShownNotification> shown_;
  std::uint32_t next_id_ = 1;
  std::uint32_t last_id_ = 0;
  test::BusService bus_;  // last: its thread stops before the rest goes
};

}  // namespace zarn::flows_test
