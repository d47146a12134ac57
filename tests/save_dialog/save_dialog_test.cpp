// Save as asks the desktop's file chooser through Debian's real portal front
// end; the test stands in for the desktop behind it and answers as a user would.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"
#include "platform/save_dialog.h"
#include "private_portal.h"
#include "test_portal_file.h"

namespace zarn::platform {
namespace {

// What the desktop's chooser answers: the file the user picked, or a cancel.
struct Choice {
  guint32 response = 0;  // 0 chosen, 1 cancelled
  // Sent only with response 0; a cancel leaves it out of the reply.
  std::string uri;
};

// Calls arrive on the bus thread while the test sets answers and reads names on its own, so the
// mutex guards both the choice and the list. The handlers get this object's address, so it has to
// stay where it was built.
class FileChooserBackend {
 public:
  explicit FileChooserBackend(const std::string& address)
      : bus_(address, {test::test_backend_name, "/org/freedesktop/portal/desktop", interface_xml, &vtable, this}) {}

  bool ready() { return bus_.ready(); }
  // Stays in force for every later call until it is replaced, so it has to be set before the
  // chooser is asked.
  void answer(Choice choice) {
    std::lock_guard lock(mutex_);
    choice_ = std::move(choice);
  }
  // Hands out a copy, since the bus thread may add to the list once the lock is released. Names
  // pile up in call order and are never cleared.
  std::vector<std::string> offered() {
    std::lock_guard lock(mutex_);
    return offered_;
  }

 private:
  // The argument types here must agree with the format strings in on_call: "osss" and a dictionary
  // in, a number and a dictionary out.
  static constexpr const char* interface_xml =
      "<node><interface name='org.freedesktop.impl.portal.FileChooser'>"
      "<method name='SaveFile'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='u' direction='out'/><arg type='a{sv}' direction='out'/></method>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FileChooserBackend*>(data);
    GVariant* options = nullptr;
    // The four nulls skip arguments the test does not need. The options come with a reference of
    // their own, released below.
    g_variant_get(parameters, "(osss@a{sv})", nullptr, nullptr, nullptr, nullptr, &options);
    std::lock_guard lock(self->mutex_);
    const gchar* name = nullptr;
    // "&s" only borrows the text from the options, so it is copied into the list before they are
    // released. A call without a name adds an empty entry and so still shows up.
    self->offered_.push_back(g_variant_lookup(options, "current_name", "&s", &name) ? name : "");
    g_variant_unref(options);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (self->choice_.response == 0) {
      const gchar* uris[] = {self->choice_.uri.c_str(), nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    }
    // Both answers end in this one reply, as the caller waits for it; a cancel carries an empty
    // dictionary because the signature demands one.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@a{sv})", self->choice_.response, g_variant_builder_end(&results)));
  }

  // Needs no look at the property's name, because the interface declares just one.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    return g_variant_new_uint32(3);
  }

  static constexpr GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};

  std::mutex mutex_;
  Choice choice_;
  std::vector<std::string> offered_;
  test::BusService bus_;  // last: its thread stops before the rest goes
};

// The process id in the name keeps test runs at the same time out of each other's folder.
std::filesystem::path portal_folder() {
  const auto folder = std::filesystem::temp_directory_path() / ("zarn-save-portals-" + std::to_string(getpid()));
  test::write_portal_file(folder, "org.freedesktop.impl.portal.FileChooser");
  return folder;
}

TEST(SaveDialog, ThePortalsChooserNamesTheFileOrTheCancel) {
  const auto folder = portal_folder();
  test::PrivatePortal portal{{.desktop = "zarntest", .portals_folder = folder, .pipewire = false, .interface = {}}};
  ASSERT_TRUE(portal.ok()) << portal.log();
  // Comes after the portal because it needs its address, and is therefore also destroyed before
  // it.
  FileChooserBackend backend(portal.address());
  ASSERT_TRUE(backend.ready());
  ASSERT_TRUE(test::PrivatePortal::offers("org.freedesktop.portal.FileChooser", test::test_backend_name))
      << portal.log();
  auto chooser = make_file_chooser();

  const std::string name = "Screen ZARN 2027-01-05 at 14.03.22.png";
  // The %20 shows that the chooser decodes the address into a plain path. The test never creates
  // the file, so the path need not exist.
  backend.answer({0, "file:///tmp/some%20where/chosen.png"});
  auto chosen = chooser->choose_save_path(name);
  ASSERT_TRUE(chosen) << chosen.error() << portal.log();
  // The result has two layers: the outer one tells failure from success, the inner one a cancel
  // from a chosen path.
  ASSERT_TRUE(chosen->has_value());
  EXPECT_EQ(**chosen, std::filesystem::path("/tmp/some where/chosen.png"));
  EXPECT_EQ(backend.offered(), std::vector<std::string>{name});

  backend.answer({1, ""});
  auto cancelled = chooser->choose_save_path(name);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());

  // A place that is no file here (a remote location) is refused, not guessed at.
  backend.answer({0, "sftp://host/chosen.png"});
  // The desktop answers with response 0 here, so the refusal comes from the address and not from a
  // cancel.
  auto remote = chooser->choose_save_path(name);
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), "The chosen place is not a file on this computer.");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zarn::platform
