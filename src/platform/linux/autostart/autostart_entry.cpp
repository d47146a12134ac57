/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder. The
 * file itself holds the setting: state() reads it afresh and set() writes or removes it, both
 * under one mutex, so a change made elsewhere is seen at the next call. The command in the entry
 * comes from the program's own path, which make_login_start reads from /proc/self/exe and
 * exec_command quotes.
 */
#include "autostart/autostart_entry.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace zarn::linux_autostart {

namespace {

namespace fs = std::filesystem;
using platform::LoginStartState;

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
constexpr const char* gnome_enabled_key = "X-GNOME-Autostart-enabled";
constexpr const char* icon_name = "app.zarn.screenzarn";
constexpr const char* product_name = "Screen ZARN";
constexpr std::string_view deleted_suffix = " (deleted)";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string turning_on_failed(const std::string& why) { return "Could not turn on starting at login: " + why + "."; }
std::string turning_off_failed(const std::string& why) { return "Could not turn off starting at login: " + why + "."; }

// A boolean key that is missing or not a boolean leaves the default.
bool boolean_or(GKeyFile* file, const char* key, bool fallback) {
  // GLib returns FALSE both for a stored false and on failure, so only the error tells them apart.
  // This matters for GNOME's key, whose absence must count as true.
  GError* error = nullptr;
  const bool value = g_key_file_get_boolean(file, group, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return fallback;
  }
  return value;
}

// Whether the session would start something from this file: a desktop entry
// with a command that neither Hidden nor GNOME's own switch turns off.
bool starts_at_login(const fs::path& path) {
  KeyFile file(g_key_file_new());
  // A file that is missing or cannot be parsed counts as off.
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  if (!g_key_file_has_key(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)) return false;
  if (boolean_or(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false)) return false;
  return boolean_or(file.get(), gnome_enabled_key, true);
}

std::string entry_text(const fs::path& program) {
  KeyFile file(g_key_file_new());
  GKeyFile* f = file.get();
  g_key_file_set_string(f, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(f, group, G_KEY_FILE_DESKTOP_KEY_NAME, product_name);
  g_key_file_set_string(f, group, G_KEY_FILE_DESKTOP_KEY_COMMENT, "Capture the screen and share it with a link");
  // set_string adds the key file's escaping on top of the command's own quoting.
  g_key_file_set_string(f, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_command(program).c_str());
  g_key_file_set_string(f, group, G_KEY_FILE_DESKTOP_KEY_ICON, icon_name);
  g_key_file_set_boolean(f, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(f, group, gnome_enabled_key, TRUE);
  gsize length = 0;
  gchar* data = g_key_file_to_data(f, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

}  // namespace

// For example, `/opt/a$b%c` becomes `"/opt/a\$b%%c"`; entry_text then stores it with the backslash
// doubled.
std::string exec_command(const fs::path& program) {
  // Inside double quotes these four take a backslash; a percent sign would
  // start a field code, so it is doubled.
  std::string quoted = "\"";
  for (const char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Linux adds the suffix to the link's target once the running file has been unlinked, as when an
// update replaces it. Cutting it off turns `/usr/bin/x (deleted)` back into `/usr/bin/x`, so the
// entry names the path and not a file that cannot exist there.
fs::path program_from_link(const std::string& link_target) {
  std::string_view path = link_target;
  if (path.ends_with(deleted_suffix)) path.remove_suffix(deleted_suffix.size());
  return fs::path(path);
}

AutostartEntry::AutostartEntry(fs::path folder, fs::path program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

LoginStartState AutostartEntry::state() {
  std::lock_guard lock(mutex_);
  return starts_at_login(file()) ? LoginStartState::On : LoginStartState::Off;
}

std::expected<void, std::string> AutostartEntry::set(LoginStartState wanted) {
  std::lock_guard lock(mutex_);
  if (wanted == LoginStartState::Off) return remove();
  // An entry that already starts something is left untouched, so edits to it survive; one that is
  // switched off is replaced whole.
  if (starts_at_login(file())) return {};
  return write();
}

// Takes no lock itself: set() calls it, and remove() too, with mutex_ held. The 0700 mode applies
// only to folders created here.
std::expected<void, std::string> AutostartEntry::write() {
  if (program_.empty()) return std::unexpected(turning_on_failed("the program's own file could not be found"));
  if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0) return std::unexpected(turning_on_failed(g_strerror(errno)));
  if (auto written = platform::replace_file(file(), entry_text(program_)); !written) {
    return std::unexpected(turning_on_failed(written.error()));
  }
  return {};
}

std::expected<void, std::string> AutostartEntry::remove() {
  // A file that is already gone is the wanted result, so ENOENT counts as success.
  if (::unlink(file().c_str()) != 0 && errno != ENOENT) return std::unexpected(turning_off_failed(g_strerror(errno)));
  return {};
}

std::unique_ptr<platform::LoginStart> make_login_start() {
  const fs::path folder = fs::path(g_get_user_config_dir()) / "autostart";
  std::error_code error;
  const fs::path link = fs::read_symlink("/proc/self/exe", error);
  // An unreadable link gives an empty path: state() and turning off still work, and write()
  // refuses with a message.
  const fs::path program = error ? fs::path() : program_from_link(link.string());
  return std::make_unique<AutostartEntry>(folder, program);
}

}  // namespace zarn::linux_autostart
