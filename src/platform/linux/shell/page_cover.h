#pragma once
#include <cstdint>
#include <functional>

using GtkWidget = struct _GtkWidget;
using cairo_surface_t = struct _cairo_surface;

namespace zarn::linux_shell {

// A picture of a released page, laid over the page that replaces it until
// that one has drawn its first view. It takes the pointer's clicks and
// scrolls so that none reach a page the user cannot see yet. Takes a
// reference to `picture` (which may be null: the cover is then the window's
// plain background); `painted` runs after its first drawing.
GtkWidget* page_cover_new(cairo_surface_t* picture, std::function<void()> painted);

}  // namespace zarn::linux_shell
