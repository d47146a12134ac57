#pragma once
// Whether the compositor offers wlroots' layer-shell (sway, KDE Plasma), asked
// of its registry directly: gtk-layer-shell's own check prints a warning on
// every desktop without it (GNOME), where the program simply does without.
// On the event-loop thread, with the toolkit on a Wayland display.
namespace zarn::linux_shell {

bool layer_shell_offered();

}  // namespace zarn::linux_shell
