#include "platform/save_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "portal/portal_request.h"
#include "shell/main_thread.h"

namespace zarn::platform {

namespace {

using SaveAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

constexpr const char* file_chooser = "org.freedesktop.portal.FileChooser";
constexpr const char* dialog_title = "Save the capture";
// The user takes their time in a file chooser; past an hour nobody is there.
constexpr guint portal_timeout_seconds = 3600;

std::optional<std::filesystem::path> path_of_uri(const char* uri) {
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  if (file == nullptr) return std::nullopt;
  std::filesystem::path path(file);
  g_free(file);
  return path;
}

// The desktop's own chooser through the portal. None when no portal offers one.
std::optional<SaveAnswer> ask_portal(const std::string& suggested_name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  const portal::ThreadContext context;
  const std::string token = portal::next_token();
  GVariantBuilder* options = portal::options_with_token(token);
  g_variant_builder_add(options, "{sv}", "current_name", g_variant_new_string(suggested_name.c_str()));
  g_variant_builder_add(options, "{sv}", "accept_label", g_variant_new_string("_Save"));
  GVariant* parameters = g_variant_new("(ssa{sv})", "", dialog_title, options);
  g_variant_builder_unref(options);
  auto response = portal::call_and_wait(bus, file_chooser, "SaveFile", parameters, token, portal_timeout_seconds);
  g_object_unref(bus);
  if (!response) {
    if (response.error() == portal::CallFailure::Refused) return std::nullopt;
    return SaveAnswer(std::unexpected(std::string("The file chooser did not answer.")));
  }
  if (response->code == 1) return SaveAnswer(std::nullopt);
  if (response->code != 0) return SaveAnswer(std::unexpected(std::string("The file chooser failed.")));
  const gchar** uris = nullptr;
  if (!g_variant_lookup(response->results.get(), "uris", "^a&s", &uris) || uris == nullptr || uris[0] == nullptr) {
    g_free(uris);
    return SaveAnswer(std::unexpected(std::string("The file chooser named no file.")));
  }
  auto path = path_of_uri(uris[0]);
  g_free(uris);
  if (!path) return SaveAnswer(std::unexpected(std::string("The chosen place is not a file on this computer.")));
  return SaveAnswer(std::move(*path));
}

// The toolkit's chooser, on the event-loop thread; the caller waits.
SaveAnswer ask_toolkit(const std::string& suggested_name) {
  auto answer = std::make_shared<std::promise<SaveAnswer>>();
  auto answered = answer->get_future();
  linux_shell::post_to_main([answer, suggested_name] {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog_title, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
    auto* kept = new std::shared_ptr<std::promise<SaveAnswer>>(answer);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* promise = static_cast<std::shared_ptr<std::promise<SaveAnswer>>*>(data);
                       std::optional<std::filesystem::path> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (file != nullptr) path = std::filesystem::path(file);
                         g_free(file);
                       }
                       (*promise)->set_value(SaveAnswer(std::move(path)));
                       delete promise;
                       g_object_unref(dialog);
                     }),
                     kept);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  try {
    return answered.get();
  } catch (const std::future_error&) {
    // The event loop ended before the chooser opened.
    return std::unexpected(std::string("The program is ending."));
  }
}

class DesktopFileChooser final : public FileChooser {
 public:
  SaveAnswer choose_save_path(const std::string& suggested_name) override {
    if (auto answer = ask_portal(suggested_name)) return std::move(*answer);
    return ask_toolkit(suggested_name);
  }
};

}  // namespace

std::unique_ptr<FileChooser> make_file_chooser() { return std::make_unique<DesktopFileChooser>(); }

}  // namespace zarn::platform
