/*
 * Binds chords through KDE's shortcut service over D-Bus and turns its signals into handler calls.
 * Registering first announces an action under its purpose id and then asks for a key; the keys in
 * the answer decide the result. Press and release signals bring the same id back, which leads to
 * the stored entry and its handler. Method calls block the caller until the answer or the timeout,
 * while signals are delivered by the GLib main context that was the thread's default at
 * construction, so that context must be running.
 */
#include "platform/linux/hotkeys/kglobalaccel_hotkeys.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/hotkeys/chord_parser.h"
#include "platform/linux/hotkeys/qt_key_code.h"

namespace zarn::platform {
namespace {

constexpr const char* service_name = "org.kde.kglobalaccel";
constexpr const char* service_path = "/kglobalaccel";
constexpr const char* service_interface = "org.kde.KGlobalAccel";
constexpr const char* component_interface = "org.kde.kglobalaccel.Component";
// The desktop entry's name, so that the desktop's settings find the program's icon and name.
constexpr const char* component = "app.zarn.screenzarn";
constexpr const char* component_label = "Screen ZARN";
constexpr int call_timeout_ms = 5000;

// The service's flags for setShortcut.
constexpr guint32 set_present = 2;
constexpr guint32 no_autoloading = 4;

struct Entry {
  Chord chord;
  ChordPurpose purpose;
  std::function<void(KeyState)> handler;
};

// The variable is a colon-separated list, so "ubuntu:KDE" matches on its second part; parts are
// compared whole.
bool kde_session() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  for (const auto part : std::string_view(desktops) | std::views::split(':'))
    if (std::string_view(part.begin(), part.end()) == "KDE") return true;
  return false;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
  // A failed or timed-out call counts as no owner.
  if (answer == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

class KGlobalAccelHotkeys final : public Hotkeys {
 public:
  // Takes over the caller's reference to the bus, which the destructor releases.
  explicit KGlobalAccelHotkeys(GDBusConnection* bus) : bus_(bus) {
    pressed_ = subscribe("globalShortcutPressed", KeyState::Pressed);
    released_ = subscribe("globalShortcutReleased", KeyState::Released);
    changed_ = g_dbus_connection_signal_subscribe(
        bus_, service_name, service_interface, "yourShortcutGotChanged", service_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<KGlobalAccelHotkeys*>(self)->changed_in_settings();
        },
        this, nullptr);
  }

  ~KGlobalAccelHotkeys() override {
    for (const Entry& e : entries_) set_inactive(e.purpose);
    // The callbacks carry a bare pointer to this object, so the subscriptions end before its
    // members go. The flush sends what is still queued while the connection is held.
    for (const guint id : {pressed_, released_, changed_}) g_dbus_connection_signal_unsubscribe(bus_, id);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  KGlobalAccelHotkeys(const KGlobalAccelHotkeys&) = delete;
  KGlobalAccelHotkeys& operator=(const KGlobalAccelHotkeys&) = delete;

  std::expected<Chord, std::string> parse(const std::string& shortcut) override { return parse_chord(shortcut); }

  bool register_chord(const Chord& chord, const ChordPurpose& purpose, std::function<void(KeyState)> handler) override {
    const auto key = qt_key_code(chord);
    // An id may have one entry only, since signals name the action and not the chord. A repeated
    // id is refused before anything is sent.
    if (!key || find_id(purpose.id) != entries_.end()) return false;
    if (!call_void("doRegister", g_variant_new("(@as)", action_id(purpose)))) return false;
    // A key the user gave the action in the desktop's settings is kept; a
    // chord chosen anew in the program is the program's to set.
    const auto before = asked_.find(purpose.id);
    // On the first request for an id this is false and the flags are 2, so a key stored by the
    // service wins. If the id asked for Ctrl+S before and now asks for Alt+S, it is true and the
    // flags are 2 | 4 = 6. It must be worked out before the next line overwrites the value that
    // the iterator points at.
    const bool chosen_here = before != asked_.end() && before->second != *key;
    asked_[purpose.id] = *key;
    const std::vector<int> bound =
        set_shortcut(purpose, *key, chosen_here ? set_present | no_autoloading : set_present);
    // The entry is kept even when the result is false, so the id stays taken, and the action is
    // still set inactive when it is unregistered.
    entries_.push_back(Entry{chord, purpose, std::move(handler)});
    // The service gives the keys it really bound: none where another
    // program holds the chord, another where the user chose another in the
    // desktop's settings, which works as well.
    return !bound.empty() && bound.front() != 0;
  }

  void unregister_chord(const Chord& chord) override {
    // Matches the chord that was asked for, even where the service bound another key.
    auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.chord == chord; });
    if (it == entries_.end()) return;
    set_inactive(it->purpose);
    entries_.erase(it);
  }

  void unregister_all() override {
    for (const Entry& e : entries_) set_inactive(e.purpose);
    entries_.clear();
  }

  void set_bindings_handler(std::function<void()> handler) override { bindings_handler_ = std::move(handler); }

 private:
  std::vector<Entry>::iterator find_id(const std::string& id) {
    return std::ranges::find_if(entries_, [&](const Entry& e) { return e.purpose.id == id; });
  }

  // The null ends the list, as the length of -1 requires. The result is a floating reference,
  // which the g_variant_new call it is passed to takes over.
  static GVariant* action_id(const ChordPurpose& purpose) {
    const gchar* parts[] = {component, purpose.id.c_str(), component_label, purpose.description.c_str(), nullptr};
    return g_variant_new_strv(parts, -1);
  }

  // Returns null on an error or timeout, with the details dropped; otherwise the caller must unref
  // the answer.
  GVariant* call(const char* method, GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus_, service_name, service_path, service_interface, method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
  }

  bool call_void(const char* method, GVariant* parameters) {
    GVariant* answer = call(method, parameters, nullptr);
    if (answer == nullptr) return false;
    g_variant_unref(answer);
    return true;
  }

  std::vector<int> set_shortcut(const ChordPurpose& purpose, int key, guint32 flags) {
    const gint32 keys[] = {key};
    GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys, 1, sizeof(gint32));
    GVariant* answer =
        call("setShortcut", g_variant_new("(@as@aiu)", action_id(purpose), list, flags), G_VARIANT_TYPE("(ai)"));
    // Stays empty when the call fails, which register_chord reads the same way as an answer
    // without keys.
    std::vector<int> bound;
    if (answer == nullptr) return bound;
    GVariant* array = g_variant_get_child_value(answer, 0);
    gsize count = 0;
    const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(array, &count, sizeof(gint32)));
    // The values point into the variant's own memory, so they are copied before the unrefs.
    bound.assign(values, values + count);
    g_variant_unref(array);
    g_variant_unref(answer);
    return bound;
  }

  void set_inactive(const ChordPurpose& purpose) {
    call_void("setInactive", g_variant_new("(@as)", action_id(purpose)));
  }

  guint subscribe(const char* member, KeyState state) {
    // The signal's name is the key under which key() later finds the state, so one callback serves
    // both signals.
    states_[member] = state;
    // The component is matched against the signal's first argument, which keeps out other
    // programs' shortcuts; the object path is left open.
    return g_dbus_connection_signal_subscribe(
        bus_, service_name, component_interface, member, nullptr, component, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
            gpointer self) { static_cast<KGlobalAccelHotkeys*>(self)->key(signal, parameters); },
        this, nullptr);
  }

  void key(const gchar* signal, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
    const gchar* action = nullptr;
    // The action string is borrowed from the parameters and needs no freeing.
    g_variant_get(parameters, "(&s&sx)", nullptr, &action, nullptr);
    auto it = find_id(action);
    if (it == entries_.end() || !it->handler) return;
    auto handler = it->handler;  // the handler may change the registrations
    handler(states_.at(signal));
  }

  // A key changed in the desktop's settings: the program registers again and
  // learns from the answers which of its chords still hold.
  void changed_in_settings() {
    // With the remembered keys gone, the next registration counts as a first request and leaves
    // the user's new key in place. This has to precede the handler, which may register at once.
    asked_.clear();
    if (bindings_handler_) bindings_handler_();
  }

  GDBusConnection* bus_;
  std::vector<Entry> entries_;
  // The key last asked for each id in this run.
  std::map<std::string, int> asked_;
  std::map<std::string, KeyState> states_;
  guint pressed_ = 0;
  guint released_ = 0;
  guint changed_ = 0;
  std::function<void()> bindings_handler_;
};

}  // namespace

std::unique_ptr<Hotkeys> make_kglobalaccel_hotkeys() {
  if (!kde_session()) return nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // NameHasOwner does not start the service. Until the object is built, the bus reference belongs
  // to this function, so this exit must drop it.
  if (!name_has_owner(bus, service_name)) {
    g_object_unref(bus);
    return nullptr;
  }
  return std::make_unique<KGlobalAccelHotkeys>(bus);
}

}  // namespace zarn::platform
