// A desktop's side of the shortcuts portal (as KDE's portal back end is), for
// Debian's real portal front end to forward to: it records each session and
// each request to bind, answers as the test tells it, and presses keys.
#pragma once
#include <gio/gio.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"
#include "test_portal_file.h"

namespace zarn::hotkeys_test {

inline constexpr const char* backend_name = test::test_backend_name;

inline void write_portal_file(const std::filesystem::path& folder) {
  test::write_portal_file(folder, "org.freedesktop.impl.portal.GlobalShortcuts");
}

// The defaulted comparison lets a test check a whole request, order included, against one expected
// list.
struct AskedShortcut {
  std::string id;
  std::string description;
  std::string preferred_trigger;
  friend bool operator==(const AskedShortcut&, const AskedShortcut&) = default;
};

// One BindShortcuts call, with the shortcuts in the order asked. It is recorded whatever the
// answer, a refusal included.
struct Binding {
  std::string session;
  std::vector<AskedShortcut> shortcuts;
};

// BindNothing: an empty list, as KDE's back end answers a program it cannot key.
enum class BackendAnswer { BindAll, LeaveUnbound, BindNothing, Refuse };

// Calls come in on the thread of bus_ while the test reads the records and sets the answer from
// its own. mutex_ guards all of that shared state, and the readers hand out copies.
class ShortcutsBackend {
 public:
  explicit ShortcutsBackend(const std::string& address)
      : bus_(address, {backend_name, "/org/freedesktop/portal/desktop", interface_xml, &vtable, this}) {}

  bool ready() { return bus_.ready(); }
  // A copy, so the caller can index it while another request is being appended.
  std::vector<Binding> bindings() {
    std::lock_guard lock(mutex_);
    return bindings_;
  }
  std::size_t sessions() {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  // `unbound_id` is the one left without a key under LeaveUnbound.
  void answer(BackendAnswer answer, std::string unbound_id = {}) {
    // Holds for requests that are handled after this returns. Leaving out the id clears the one
    // set before.
    std::lock_guard lock(mutex_);
    answer_ = answer;
    unbound_id_ = std::move(unbound_id);
  }
  // Signals without a destination, so the front end picks it up as it would from a real desktop.
  // The zero timestamp is spelled guint64 because a variadic call would pass a plain 0 as an int,
  // while the format reads 64 bits.
  void press(const std::string& session, const std::string& id, const char* signal = "Activated") {
    g_dbus_connection_emit_signal(bus_.connection(), nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                  g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{0},
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    // Emitting only queues the message; the flush sends it before press returns.
    g_dbus_connection_flush_sync(bus_.connection(), nullptr, nullptr);
  }
  GDBusConnection* connection() const { return bus_.connection(); }

 private:
  // GDBus checks replies against these signatures, so a change to an out argument has to be
  // matched in bind and on_call.
  static constexpr const char* interface_xml =
      "<node><interface name='org.freedesktop.impl.portal.GlobalShortcuts'>"
      "<method name='CreateSession'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='a(sa{sv})' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<method name='ListShortcuts'><arg type='o' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
      "<signal name='Deactivated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
      "<signal name='ShortcutsChanged'><arg type='o'/><arg type='a(sa{sv})'/></signal>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";

  // The element type is given outright because an empty array has no child to take it from. The
  // result is a floating reference, which the g_variant_new that packs it takes over.
  static GVariant* no_shortcuts() {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
    return g_variant_builder_end(&results);
  }

  // Records the request and builds the reply in one go. The lock is held throughout, so the answer
  // cannot change between the shortcuts and the response code.
  GVariant* bind(GVariant* parameters) {
    const gchar* session = nullptr;
    GVariant* asked = nullptr;
    // The session is borrowed from parameters, while asked is a new reference that is released
    // below. The null places skip the request handle, the parent window and the options.
    g_variant_get(parameters, "(o&o@a(sa{sv})sa{sv})", nullptr, &session, &asked, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    Binding binding{session, {}};
    GVariantBuilder answer;
    g_variant_builder_init(&answer, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, asked);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      AskedShortcut shortcut{id, "", ""};
      const gchar* text = nullptr;
      // The text points into properties, so it is copied before that is released. A property that
      // was not sent stays an empty string.
      if (g_variant_lookup(properties, "description", "&s", &text)) shortcut.description = text;
      if (g_variant_lookup(properties, "preferred_trigger", "&s", &text)) shortcut.preferred_trigger = text;
      // The unbound shortcut stays in the answer with an empty trigger description. The others get
      // one made from their wish, such as "Key ALT+SHIFT+s".
      const std::string key = answer_ == BackendAnswer::LeaveUnbound && unbound_id_ == id
                                  ? std::string()
                                  : "Key " + shortcut.preferred_trigger;
      if (answer_ != BackendAnswer::BindNothing)
        g_variant_builder_add_parsed(&answer, "(%s, {'description': <%s>, 'trigger_description': <%s>})", id,
                                     shortcut.description.c_str(), key.c_str());
      // Moved only after the answer has been built from its texts.
      binding.shortcuts.push_back(std::move(shortcut));
      g_variant_unref(properties);
    }
    g_variant_unref(asked);
    // Stored before the reply goes out, so a program that has heard the answer is sure to find its
    // request counted.
    bindings_.push_back(std::move(binding));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&answer));
    // A refusal is told by the response code 1 alone; the list is still filled in beside it.
    return g_variant_new("(u@a{sv})", answer_ == BackendAnswer::Refuse ? 1u : 0u, g_variant_builder_end(&results));
  }

  // Each call gets exactly one reply. Anything but BindShortcuts, ListShortcuts included, is
  // answered with success and an empty list.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<ShortcutsBackend*>(data);
    if (g_strcmp0(method, "BindShortcuts") == 0) {
      g_dbus_method_invocation_return_value(invocation, self->bind(parameters));
      return;
    }
    if (g_strcmp0(method, "CreateSession") == 0) {
      std::lock_guard lock(self->mutex_);
      ++self->sessions_;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, no_shortcuts()));
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    return g_variant_new_uint32(1);
  }

  // Static, because the bus service is given its address and GDBus uses the table for as long as
  // the object is registered.
  static constexpr GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};

  std::mutex mutex_;
  std::vector<Binding> bindings_;
  std::size_t sessions_ = 0;
  BackendAnswer answer_ = BackendAnswer::BindAll;
  std::string unbound_id_;
  test::BusService bus_;  // last: its thread stops before the rest goes
};

}  // namespace zarn::hotkeys_test
