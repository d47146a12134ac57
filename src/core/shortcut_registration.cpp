#include "core/shortcut_registration.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "core/pressed.h"
#include "core/shortcuts.h"
#include "core/view.h"

namespace zarn {
namespace {

constexpr const char* bare_print_screen = "PrintScreen";

// How a desktop that binds keys for the program lists each one; the ids stay
// the same across versions, so the desktop keeps the keys a user gave them.
platform::ChordPurpose purpose_of(Action action) {
  switch (action) {
    case Action::Area:
      return {"area", "Capture an area"};
    case Action::Full:
      return {"full", "Capture the whole screen"};
    case Action::Video:
      return {"video", "Record a video"};
    case Action::Annotate:
      return {"annotate", "Capture and annotate"};
  }
  return {};
}

const platform::ChordPurpose print_screen_purpose{"print-screen", "Capture an area (Print Screen)"};

// Tells whether the chord could be held right now, and holds nothing afterwards.
bool probe(App& app, const std::string& shortcut, const ShortcutPressed& on_press) {
  if (!register_shortcut(app, shortcut, Action::Area, on_press)) return false;
  // Only a probe that succeeded is undone: after a failure the chord may be one
  // this program holds for an action, and that grab must stay.
  if (auto chord = app.services.hotkeys->parse(shortcut)) app.services.hotkeys->unregister_chord(*chord);
  return true;
}

void renew_registrations(App& app, const ShortcutPressed& on_press) {
  if (!app.state.changing.exchange(false)) unregister_shortcuts(app);
  register_shortcuts(app, on_press);
}

}  // namespace

bool register_shortcut(App& app, const std::string& shortcut, Action action, const ShortcutPressed& on_press) {
  return register_shortcut(app, shortcut, action, purpose_of(action), on_press);
}

bool register_shortcut(App& app, const std::string& shortcut, Action action, const platform::ChordPurpose& purpose,
                       const ShortcutPressed& on_press) {
  platform::Hotkeys* hotkeys = app.services.hotkeys;
  if (!hotkeys) return false;
  // The server would grant the grab and never deliver the press; a state file
  // from before such chords were refused may still name one.
  if (is_kept_by_system(shortcut)) return false;
  auto chord = hotkeys->parse(shortcut);
  if (!chord) return false;
  return hotkeys->register_chord(*chord, purpose, [on_press, action](platform::KeyState state) {
    if (state == platform::KeyState::Pressed && on_press) on_press(action);
  });
}

void unregister_shortcuts(App& app) {
  if (app.services.hotkeys) app.services.hotkeys->unregister_all();
}

void register_shortcuts(App& app, const ShortcutPressed& on_press) {
  std::array<std::string, 4> effective;
  {
    std::lock_guard lock(app.state.store_mutex);
    for (Action action : all_actions) effective[index_of(action)] = effective_shortcut(app.state.store, action);
  }

  app.state.shortcuts_bound_by_desktop =
      app.services.hotkeys != nullptr && app.services.hotkeys->reach() == platform::HotkeyReach::DesktopSettingsOnly;
  for (Action action : all_actions) {
    std::size_t i = index_of(action);
    app.state.registered_ok[i] = register_shortcut(app, effective[i], action, on_press);
  }

  std::optional<std::size_t> print_screen_owner;
  for (std::size_t i = 0; i < effective.size() && !print_screen_owner; ++i) {
    if (effective[i] == bare_print_screen) print_screen_owner = i;
  }
  app.state.print_screen_ok =
      print_screen_owner ? app.state.registered_ok[*print_screen_owner].load()
                         : register_shortcut(app, bare_print_screen, Action::Area, print_screen_purpose, on_press);

  std::lock_guard lock(app.state.tray_items_mutex);
  if (!app.state.tray_capture_items) return;
  for (std::size_t i = 0; i < effective.size(); ++i) {
    const auto& item = (*app.state.tray_capture_items)[i];
    if (!item) continue;
    if (!app.state.registered_ok[i] || !item->set_accelerator(effective[i])) item->clear_accelerator();
  }
}

void follow_key_bindings(App& app, ShortcutPressed on_press) {
  if (!app.services.hotkeys) return;
  app.services.hotkeys->set_bindings_handler([&app, on_press = std::move(on_press)] {
    // While the shortcuts are being changed nothing is held, and the end of the change registers anew.
    if (app.state.changing) return;
    unregister_shortcuts(app);
    register_shortcuts(app, on_press);
    push_view(app);
  });
}

void register_shortcut_commands(CommandTable& table, App& app, ShortcutPressed on_press) {
  table.add("begin_shortcut_change", CommandThread::EventLoop, [&app](const Args&) -> CommandResult {
    if (!app.state.changing.exchange(true)) unregister_shortcuts(app);
    return null_result();
  });

  table.add("end_shortcut_change", CommandThread::EventLoop, [&app, on_press](const Args&) -> CommandResult {
    if (app.state.changing.exchange(false)) register_shortcuts(app, on_press);
    push_view(app);
    return null_result();
  });

  table.add("set_shortcut", CommandThread::EventLoop, [&app, on_press](const Args& args) -> CommandResult {
    auto action = args.action("action");
    if (!action) return std::unexpected(action.error());
    auto pressed = args.pressed("pressed");
    if (!pressed) return std::unexpected(pressed.error());
    auto shortcut = shortcut_from_chord(*pressed);
    if (!shortcut) return std::unexpected(shortcut.error());
    if (!probe(app, *shortcut, on_press)) return std::unexpected(std::string(shortcut_held_elsewhere));
    if (auto stored = store_shortcut(app.state, *action, *shortcut); !stored) return std::unexpected(stored.error());
    // Outside change mode the old chord is still held; renew so the new one is in force at once.
    renew_registrations(app, on_press);
    push_view(app);
    return null_result();
  });

  table.add("reset_shortcut", CommandThread::EventLoop, [&app, on_press](const Args& args) -> CommandResult {
    auto action = args.action("action");
    if (!action) return std::unexpected(action.error());
    if (auto stored = store_shortcut(app.state, *action, std::nullopt); !stored) return std::unexpected(stored.error());
    renew_registrations(app, on_press);
    push_view(app);
    return null_result();
  });
}

}  // namespace zarn
