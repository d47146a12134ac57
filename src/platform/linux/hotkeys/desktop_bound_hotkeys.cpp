/*
 * Checks shortcut strings with the shared parser but keeps no state, so a valid chord still cannot
 * be registered.
 */
#include "platform/linux/hotkeys/desktop_bound_hotkeys.h"

#include "platform/linux/hotkeys/chord_parser.h"

namespace zarn::platform {
namespace {

class DesktopBoundHotkeys final : public Hotkeys {
 public:
  std::expected<Chord, std::string> parse(const std::string& shortcut) override { return parse_chord(shortcut); }
  // The handler is discarded without being called; false means the chord does not hold.
  bool register_chord(const Chord&, const ChordPurpose&, std::function<void(KeyState)>) override { return false; }
  // No registration ever succeeds, so there is nothing to release.
  void unregister_chord(const Chord&) override {}
  void unregister_all() override {}
  HotkeyReach reach() const override { return HotkeyReach::DesktopSettingsOnly; }
};

}  // namespace

std::unique_ptr<Hotkeys> make_desktop_bound_hotkeys() { return std::make_unique<DesktopBoundHotkeys>(); }

}  // namespace zarn::platform
