/*
 * Covers the outputs with toolkit windows, either to let the user drag a rectangle over a frozen
 * picture or to find the output under the pointer. The selection turns window events into pixels
 * of the composed layout and feeds them to a tracker. It then places the overlays from the
 * tracker's state and queues a repaint of its windows. The probe instead waits for the first enter
 * or motion event, or for a timeout. Both objects are allocated with new and owned by nobody else:
 * they end in a finish() that destroys the windows and the object before it calls the callback.
 */
#include "overlay_windows.h"

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "selection_layout.h"
#include "selection_logic.h"
#include "selection_overlays.h"
#include "shell/layer_shell_offer.h"

namespace zarn::platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// How long the probe waits for the compositor to say where the pointer is.
constexpr guint probe_wait_ms = 300;

// The toolkit's monitor at an output's place in the layout; monitors and
// outputs are the same things seen through two connections.
GdkMonitor* monitor_at(const OutputPlace& place) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // Both sides are in logical pixels, so the top-left corners can be compared directly. Size is
    // not looked at: of two monitors with the same corner, the first is returned.
    if (area.x == place.x && area.y == place.y) return monitor;
  }
  return nullptr;
}

// What a covering window asks of the keyboard. It takes effect only in the layer-shell branch of
// cover_output; the fullscreen fallback does not read it.
enum class Keyboard { Taken, Left };

// A borderless window covering one output above everything else: a
// layer-shell overlay where the compositor offers layer-shell, else a
// fullscreen window on that monitor.
GtkWidget* cover_output(GdkMonitor* monitor, Keyboard keyboard) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Screen ZARN");
  // The toolkit then leaves the background to the draw handlers instead of painting the theme's
  // own.
  gtk_widget_set_app_paintable(widget, TRUE);
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK);
  if (linux_shell::layer_shell_offered() && gtk_layer_is_supported()) {
    // This has to happen before the window is realized, so cover_output returns the window unshown
    // and its callers finish their setup before showing it.
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "screen-zarn-select");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_monitor(window, monitor);
    for (const auto edge :
         {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM})
      gtk_layer_set_anchor(window, edge, TRUE);
    // With -1 the surface ignores the space that panels reserve. Anchored to all four edges, it
    // then spans the full output, and window coordinates start at the output's corner, as
    // to_layout and draw assume.
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, keyboard == Keyboard::Taken ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE
                                                                    : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  } else {
    gtk_window_set_decorated(window, FALSE);
    GdkDisplay* display = gdk_monitor_get_display(monitor);
    // The fullscreen call wants the monitor's index rather than its pointer, so the index is
    // looked up again here.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      if (gdk_display_get_monitor(display, i) == monitor)
        gtk_window_fullscreen_on_monitor(window, gdk_display_get_default_screen(display), i);
  }
  return widget;
}

// Runs on "realize" because the GdkWindow that carries the cursor does not exist earlier. The
// window holds its own reference to the cursor, so ours is dropped; a theme without this cursor
// gives null, which leaves the inherited one.
void set_crosshair(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), "crosshair");
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

// Wraps the picture's pixels without copying them: the picture must stay alive and unchanged while
// the surface is in use, and the caller destroys the surface. Cairo takes a non-const pointer even
// for a surface that is only read, hence the casts.
cairo_surface_t* picture_surface(const OverlayPicture& picture, int scale) {
  auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture.pixels.data()));
  cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, picture.size.width,
                                                                 picture.size.height, picture.size.width * 4);
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

// Moves each side outwards by the given amount: 10, 10, 20, 20 framed by 1 becomes 9, 9, 21, 21.
Edges framed(Edges e, std::int32_t by) { return {e.left - by, e.top - by, e.right + by, e.bottom + by}; }

void fill(cairo_t* cr, Edges e, double level) {
  cairo_set_source_rgb(cr, level, level, level);
  cairo_rectangle(cr, e.left, e.top, width_of(e), height_of(e));
  cairo_fill(cr);
}

// One selection over every output. Owns its windows; deletes itself when done.
class OverlaySelection {
 public:
  OverlaySelection(const ComposedLayout& layout, const SelectionObserver* observer,
                   std::function<void(SelectionEnd)> done)
      : layout_(layout),
        observer_(observer),
        done_(std::move(done)),
        tracker_(layout.bitmap.width(), layout.bitmap.height()),
        hint_(label_picture("Drag to select \u00b7 Esc to cancel", layout.scale)) {}

  // The windows go first, since their draw handler reads the frozen surface. This also cleans up
  // after an open() that stopped halfway.
  ~OverlaySelection() {
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    if (frozen_ != nullptr) cairo_surface_destroy(frozen_);
  }

  bool open() {
    const ScreenBitmap& bitmap = layout_.bitmap;
    // The surface borrows the layout's pixels, which is one reason why the layout has to outlive
    // the selection.
    frozen_ = cairo_image_surface_create_for_data(const_cast<unsigned char*>(bitmap.data()), CAIRO_FORMAT_RGB24,
                                                  bitmap.width(), bitmap.height(), bitmap.width() * 4);
    if (cairo_surface_status(frozen_) != CAIRO_STATUS_SUCCESS) return false;
    for (const OutputPlace& place : layout_.outputs) {
      GdkMonitor* monitor = monitor_at(place);
      // Windows made so far are already in windows_ but not shown, so a failure here shows nothing
      // and the destructor destroys them.
      if (monitor == nullptr) return false;
      GtkWidget* window = cover_output(monitor, Keyboard::Taken);
      // The window keeps a bare pointer into layout_.outputs, so that vector must not change while
      // the selection is open.
      g_object_set_data(G_OBJECT(window), "zarn-output", const_cast<OutputPlace*>(&place));
      g_signal_connect(window, "realize", G_CALLBACK(set_crosshair), nullptr);
      g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
      g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), this);
      g_signal_connect(window, "button-release-event", G_CALLBACK(on_release), this);
      g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), this);
      g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
      g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), this);
      windows_.push_back(window);
    }
    // Showing starts after the last window is made, so windows_.size() is final before draw()
    // compares its counter with it.
    for (GtkWidget* window : windows_) gtk_widget_show(window);
    return true;
  }

  void fail() { finish(SelectionEnd{SelectionEnd::Kind::Failed, {}}); }

 private:
  static const OutputPlace& place_of_window(GtkWidget* window) {
    return *static_cast<const OutputPlace*>(g_object_get_data(G_OBJECT(window), "zarn-output"));
  }

  // A point of a window (logical pixels) in pixels of the composed layout.
  // While a button is held the compositor keeps sending to the window it was
  // pressed in, with points past its edges, so a drag crosses outputs.
  Point to_layout(GtkWidget* window, double x, double y) const {
    const OutputPlace& place = place_of_window(window);
    // With the layout's left edge at -1920, an output at x 0 and scale 2, a pointer 10.5 into the
    // window gives (0 + 1920 + 10.5) * 2 = 3861. The cast drops any fraction.
    return {static_cast<std::int32_t>((place.x - layout_.left + x) * layout_.scale),
            static_cast<std::int32_t>((place.y - layout_.top + y) * layout_.scale)};
  }

  static gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer self) {
    static_cast<OverlaySelection*>(self)->draw(window, cr);
    return TRUE;
  }

  void draw(GtkWidget* window, cairo_t* cr) {
    const OutputPlace& place = place_of_window(window);
    // From here on one unit is one pixel of the composed bitmap, and the origin is the layout's
    // corner. At scale 2, an output 1920 logical pixels right of that corner shifts the drawing
    // left by 3840, so its own part lands in the window. Tracker edges and overlay positions can
    // then be used unchanged.
    cairo_scale(cr, 1.0 / layout_.scale, 1.0 / layout_.scale);
    cairo_translate(cr, -(place.x - layout_.left) * layout_.scale, -(place.y - layout_.top) * layout_.scale);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    paint_frozen(cr);
    // Half-transparent black has to be blended, hence OVER for this one step: it halves the
    // brightness of the picture below. SOURCE would replace the picture with the colour.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (const Edges shown = tracker_.shown(); !shown.empty()) {
      // The frame is built from solid fills, each covering the middle of the one before: a dark
      // rectangle, a white one reaching one pixel past the selection, then the undimmed picture
      // clipped to the selection. The order matters, as a later fill would hide what lies inside
      // it.
      fill(cr, framed(shown, frame_reach), 0.1);
      fill(cr, framed(shown, 1), 1.0);
      cairo_save(cr);
      cairo_rectangle(cr, shown.left, shown.top, width_of(shown), height_of(shown));
      cairo_clip(cr);
      paint_frozen(cr);
      cairo_restore(cr);
    }
    const std::array<std::pair<const OverlayPicture*, Edges>, 3> overlays = {
        std::pair{&magnifier_, magnifier_at_}, std::pair{&readout_, readout_at_}, std::pair{&hint_, hint_at_}};
    for (const auto& [picture, at] : overlays) {
      // An empty place means that place_overlays did not put this overlay anywhere this time.
      if (at.empty() || picture->empty()) continue;
      cairo_surface_t* surface = picture_surface(*picture, 1);
      cairo_set_source_surface(cr, surface, at.left, at.top);
      cairo_rectangle(cr, at.left, at.top, width_of(at), height_of(at));
      cairo_fill(cr);
      cairo_surface_destroy(surface);
    }
    // The counter keeps rising with later repaints, so this equality holds at most once and the
    // observer is not told again.
    if (++painted_ == windows_.size() && observer_ != nullptr && observer_->ready) {
      SelectionReady ready;
      ready.shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - opened_).count();
      observer_->ready(ready);
    }
  }

  void paint_frozen(cairo_t* cr) {
    cairo_set_source_surface(cr, frozen_, 0, 0);
    // The filter belongs to the pattern that the line above has just created, so it must be set
    // after it, on each call. Nearest keeps pixels sharp where an output's scale differs from the
    // layout's.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
  }

  void place_overlays() {
    const Size screen{layout_.bitmap.width(), layout_.bitmap.height()};
    // All places are cleared first, so an overlay that is skipped below disappears from the next
    // repaint instead of staying where it was.
    readout_at_ = magnifier_at_ = hint_at_ = {};
    if (const Edges chosen = tracker_.shown(); !chosen.empty()) {
      // The label is rendered again only when its text changes; moving a rectangle of constant
      // size reuses the picture.
      if (const std::string text = size_text(chosen); text != readout_text_) {
        readout_ = label_picture(text, layout_.scale);
        readout_text_ = text;
      }
      if (!readout_.empty()) readout_at_ = place_readout(chosen, readout_.size, screen);
    }
    // Until the first pointer event there is no position to magnify or to put the hint beside.
    if (!pointer_known_) return;
    magnifier_ = magnifier_picture(layout_.bitmap.data(), screen.width, screen.height, pointer_);
    magnifier_at_ = place_magnifier(pointer_, screen);
    // Comes after the magnifier because the hint's place is worked out from the magnifier's. The
    // hint is left out during a drag.
    if (!tracker_.dragging() && !hint_.empty()) hint_at_ = place_hint(pointer_, hint_.size, screen, magnifier_at_);
  }

  void changed(GtkWidget* window, double x, double y) {
    pointer_ = to_layout(window, x, y);
    pointer_known_ = true;
    redraw();
  }

  void redraw() {
    place_overlays();
    // All windows are repainted, as the selection and overlays can span outputs or have just left
    // one.
    for (GtkWidget* w : windows_) gtk_widget_queue_draw(w);
  }

  static gboolean on_press(GtkWidget* window, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<OverlaySelection*>(data);
    // The toolkit reports a double click as an extra event on top of the two plain presses;
    // dropping it keeps the tracker from seeing a press too many.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    if (event->button == GDK_BUTTON_SECONDARY) {
      self->finish(SelectionEnd{SelectionEnd::Kind::Cancelled, {}});
    } else if (event->button == GDK_BUTTON_PRIMARY) {
      const Point at = self->to_layout(window, event->x, event->y);
      // The tracker is updated before changed(), which places the readout from the tracker's new
      // state. on_motion keeps the same order.
      self->tracker_.press(at.x, at.y);
      self->changed(window, event->x, event->y);
    }
    return TRUE;
  }

  static gboolean on_motion(GtkWidget* window, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<OverlaySelection*>(data);
    const Point at = self->to_layout(window, event->x, event->y);
    self->tracker_.move(at.x, at.y);
    self->changed(window, event->x, event->y);
    return TRUE;
  }

  static gboolean on_release(GtkWidget* window, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<OverlaySelection*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
    const Point at = self->to_layout(window, event->x, event->y);
    if (!self->tracker_.release(at.x, at.y)) return TRUE;
    if (self->tracker_.chosen())
      self->finish(SelectionEnd{SelectionEnd::Kind::Selected, self->tracker_.rect()});
    else
      self->finish(SelectionEnd{SelectionEnd::Kind::Cancelled, {}});
    return TRUE;
  }

  // Esc cancels; while dragging, Space held moves the rectangle and the
  // arrow keys move the dragged corner a pixel (a Wayland client cannot move
  // the pointer, so the corner leaves it by that much).
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<OverlaySelection*>(data);
    switch (event->keyval) {
      case GDK_KEY_Escape:
        self->finish(SelectionEnd{SelectionEnd::Kind::Cancelled, {}});
        return TRUE;
      case GDK_KEY_space:
        self->tracker_.set_mode(DragMode::Move);
        return TRUE;
      case GDK_KEY_Left:
      case GDK_KEY_Right:
      case GDK_KEY_Up:
      case GDK_KEY_Down: {
        const std::int32_t dx = event->keyval == GDK_KEY_Left ? -1 : event->keyval == GDK_KEY_Right ? 1 : 0;
        const std::int32_t dy = event->keyval == GDK_KEY_Up ? -1 : event->keyval == GDK_KEY_Down ? 1 : 0;
        // The pointer position stays as it was, so the magnifier remains at the pointer while the
        // corner moves away from it.
        if (self->tracker_.nudge(dx, dy)) self->redraw();
        return TRUE;
      }
      default:
        return TRUE;
    }
  }

  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval == GDK_KEY_space) static_cast<OverlaySelection*>(data)->tracker_.set_mode(DragMode::Grow);
    return TRUE;
  }

  // Ends the selection; nothing of it may be used afterwards.
  void finish(SelectionEnd end) {
    // The callback is moved out first because it is a member and would die with the object. It
    // runs last, when the windows are already destroyed, so it may release the layout.
    auto done = std::move(done_);
    delete this;
    done(end);
  }

  const ComposedLayout& layout_;
  const SelectionObserver* observer_;
  std::function<void(SelectionEnd)> done_;
  SelectionTracker tracker_;
  std::vector<GtkWidget*> windows_;
  cairo_surface_t* frozen_ = nullptr;
  // Set at construction, so the time reported to the observer includes creating and showing the
  // windows.
  Clock::time_point opened_ = Clock::now();
  std::size_t painted_ = 0;
  Point pointer_{};
  bool pointer_known_ = false;
  OverlayPicture hint_, readout_, magnifier_;
  std::string readout_text_;
  Edges hint_at_{}, readout_at_{}, magnifier_at_{};
};

// Invisible windows over every output that report the first one the pointer
// is found over. Deletes itself when done.
class PointerProbe {
 public:
  PointerProbe(const std::vector<OutputPlace>& outputs, std::function<void(std::optional<std::size_t>)> done)
      : done_(std::move(done)) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      GdkMonitor* monitor = monitor_at(outputs[i]);
      // An output without a monitor gets no window, so positions in windows_ can differ from
      // output indices. That is why each window carries its own index.
      if (monitor == nullptr) continue;
      GtkWidget* window = cover_output(monitor, Keyboard::Left);
      // An alpha-capable visual is needed for the cleared window to be see-through, and it must be
      // set before the window is realized.
      if (GdkVisual* clear = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)); clear != nullptr)
        gtk_widget_set_visual(window, clear);
      // Stored one higher because a null pointer means "no data" to the toolkit: output 0 is kept
      // as 1, and on_enter takes the 1 off again.
      g_object_set_data(G_OBJECT(window), "zarn-output-index", GSIZE_TO_POINTER(i + 1));
      g_signal_connect(window, "draw", G_CALLBACK(draw_nothing), nullptr);
      g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_enter), this);
      g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_enter), this);
      windows_.push_back(window);
    }
    for (GtkWidget* window : windows_) gtk_widget_show(window);
    // Started even when no window could be made, so the callback still gets its empty answer, and
    // gets it after the constructor has returned.
    timeout_ = g_timeout_add(probe_wait_ms, on_timeout, this);
  }

  ~PointerProbe() {
    if (timeout_ != 0) g_source_remove(timeout_);
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
  }

 private:
  static gboolean draw_nothing(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    return TRUE;
  }

  static gboolean on_enter(GtkWidget* window, GdkEvent*, gpointer data) {
    const gsize index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(window), "zarn-output-index"));
    static_cast<PointerProbe*>(data)->finish(index - 1);
    return TRUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<PointerProbe*>(data);
    // Cleared so that the destructor does not remove the source that is being dispatched; the
    // return value removes it.
    self->timeout_ = 0;
    self->finish(std::nullopt);
    return G_SOURCE_REMOVE;
  }

  void finish(std::optional<std::size_t> output) {
    // Same order as in the selection: the callback is rescued, the windows and the timer go, then
    // the callback runs and may open windows of its own.
    auto done = std::move(done_);
    delete this;
    done(output);
  }

  std::function<void(std::optional<std::size_t>)> done_;
  std::vector<GtkWidget*> windows_;
  guint timeout_ = 0;
};

}  // namespace

void show_selection(const ComposedLayout& layout, const SelectionObserver* observer,
                    std::function<void(SelectionEnd)> done) {
  auto* selection = new OverlaySelection(layout, observer, std::move(done));
  // On failure `done` runs before this function returns, and the selection is already gone by
  // then.
  if (!selection->open()) selection->fail();
}

void probe_pointer_output(const std::vector<OutputPlace>& outputs,
                          std::function<void(std::optional<std::size_t>)> done) {
  new PointerProbe(outputs, std::move(done));
}

}  // namespace zarn::platform::wayland
