#include "app/wiring.h"

#include "account/account_commands.h"
#include "account/session_check.h"
#include "core/capture_flow.h"
#include "core/core_commands.h"
#include "core/remove_capture.h"
#include "core/shortcut_registration.h"
#include "platform/linux/credentials/secret_credential_store.h"
#include "platform/linux/hotkeys/x11_hotkeys.h"

namespace zarn::app {

namespace {

CaptureKind kind_of(Action action) { return static_cast<CaptureKind>(index_of(action)); }

ShortcutPressed capture_on_press(App& app) {
  return [&app](Action action) { start_capture(app, kind_of(action), CaptureTrigger::Shortcut); };
}

}  // namespace

ModuleServices make_module_services() {
  return ModuleServices{platform::make_x11_hotkeys(), platform::make_secret_credential_store()};
}

void register_commands(CommandTable& table, App& app) {
  register_core_commands(table, app);
  register_capture_commands(table, app);
  register_remove_command(table, app);
  register_shortcut_commands(table, app, capture_on_press(app));
  register_account_commands(table, app);
}

void finish_setup(App& app) {
  register_shortcuts(app, capture_on_press(app));
  follow_keyboard_layout(app, capture_on_press(app));
  start_session_check(app);
}

void on_capture_item(App& app, Action action) { start_capture(app, kind_of(action), CaptureTrigger::Tray); }

}  // namespace zarn::app
