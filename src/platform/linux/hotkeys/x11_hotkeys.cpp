#include "platform/linux/hotkeys/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/hotkeys/chord_parser.h"
#include "platform/linux/hotkeys/x11_keys.h"

namespace zarn::platform {
namespace {

constexpr unsigned chord_modifier_mask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & Modifier::Control) mask |= ControlMask;
  if (modifiers & Modifier::Alt) mask |= Mod1Mask;
  if (modifiers & Modifier::Shift) mask |= ShiftMask;
  if (modifiers & Modifier::Super) mask |= Mod4Mask;
  return mask;
}

// Xlib reports protocol errors through one process-wide handler, so a grab that
// another client already holds (BadAccess) can only be seen by swapping that
// handler around a synchronous request. Errors of other connections go on to
// whoever handled them before.
struct ErrorTrap {
  static inline Display* watched = nullptr;
  static inline bool failed = false;
  static inline XErrorHandler previous = nullptr;

  static int on_error(Display* display, XErrorEvent* event) {
    if (display == watched) {
      failed = true;
      return 0;
    }
    return previous ? previous(display, event) : 0;
  }

  explicit ErrorTrap(Display* display) {
    XSync(display, False);  // earlier errors belong to the previous handler
    watched = display;
    failed = false;
    previous = XSetErrorHandler(&ErrorTrap::on_error);
  }
  // Waits for the server's verdict on everything sent so far.
  bool sync_failed() {
    XSync(watched, False);
    return failed;
  }
  ~ErrorTrap() {
    XSync(watched, False);
    XSetErrorHandler(previous);
    watched = nullptr;
    previous = nullptr;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
};

class X11Hotkeys;

struct DisplaySource {
  GSource base;
  X11Hotkeys* owner;
};

class X11Hotkeys final : public Hotkeys {
 public:
  explicit X11Hotkeys(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // Without it a held chord repeats as release/press pairs and would start a capture per repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    num_lock_mask_ = find_num_lock_mask();
    watch_key_releases();
    attach_source();
  }

  ~X11Hotkeys() override {
    unregister_all();
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
    XCloseDisplay(display_);
  }

  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  std::expected<Chord, std::string> parse(const std::string& shortcut) override { return parse_chord(shortcut); }

  bool register_chord(const Chord& chord, const ChordPurpose&, std::function<void(KeyState)> handler) override {
    if (!x11::keysym_for_code(chord.code)) return false;
    const KeyCode keycode = keycode_for(chord);
    const unsigned mask = x_modifiers(chord.modifiers);
    // The server lets a client grab the same chord twice; this program must not.
    const bool ours =
        std::ranges::any_of(grabs_, [&](const Grab& g) { return g.keycode == keycode && g.mask == mask; });
    if (ours) return false;
    if (keycode == 0 || !grab(keycode, mask)) {
      // Refused here, perhaps not under another layout.
      if (std::ranges::none_of(unheld_, [&](const Unheld& u) { return u.chord == chord; }))
        unheld_.push_back(Unheld{chord, keycode});
      return false;
    }
    std::erase_if(unheld_, [&](const Unheld& u) { return u.chord == chord; });
    grabs_.push_back(Grab{chord, keycode, mask, std::move(handler)});
    return true;
  }

  void unregister_chord(const Chord& chord) override {
    std::erase_if(unheld_, [&](const Unheld& u) { return u.chord == chord; });
    auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.chord == chord; });
    if (it == grabs_.end()) return;
    ungrab(it->keycode, it->mask);
    if (held_ && held_->keycode == it->keycode && held_->mask == it->mask) held_.reset();
    grabs_.erase(it);
    XFlush(display_);
  }

  void set_bindings_handler(std::function<void()> handler) override { layout_handler_ = std::move(handler); }

  void unregister_all() override {
    for (const Grab& g : grabs_) ungrab(g.keycode, g.mask);
    grabs_.clear();
    unheld_.clear();
    held_.reset();
    XFlush(display_);
  }

  void dispatch_pending() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (layout_changed_) {
      layout_changed_ = false;
      // Tools that type text remap a spare key for a moment; that moves no chord of ours.
      if (!layout_moved_chords()) return;
      regrab_all();
      // The handler may change the registrations, so it runs after the regrab is done.
      if (layout_handler_) layout_handler_();
    }
  }

  Display* display() const { return display_; }

 private:
  struct Grab {
    Chord chord;
    KeyCode keycode;
    unsigned mask;
    std::function<void(KeyState)> handler;
  };
  struct Held {
    KeyCode keycode;
    unsigned mask;
  };
  // A chord asked for but not held, and the key code it mapped to then.
  struct Unheld {
    Chord chord;
    KeyCode keycode;
  };

  std::array<unsigned, 4> lock_variants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_mask_, LockMask | num_lock_mask_};
  }

  void ungrab(KeyCode keycode, unsigned mask) {
    for (unsigned locks : lock_variants()) XUngrabKey(display_, keycode, mask | locks, root_);
  }

  // All lock variants or none: a chord held by someone else under one of them
  // is not usable, so the variants already taken are given back.
  bool grab(KeyCode keycode, unsigned mask) {
    ErrorTrap trap(display_);
    for (unsigned locks : lock_variants()) {
      XGrabKey(display_, keycode, mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
    }
    const bool failed = trap.sync_failed();
    if (failed) ungrab(keycode, mask);
    return !failed;
  }

  KeyCode keycode_for(const Chord& chord) const {
    const auto keysym = x11::keysym_for_code(chord.code);
    return keysym ? XKeysymToKeycode(display_, *keysym) : 0;
  }

  // Whether the current mapping puts any chord asked for, held or not, on
  // another key code, or Num Lock on another modifier bit.
  bool layout_moved_chords() {
    if (find_num_lock_mask() != num_lock_mask_) return true;
    return std::ranges::any_of(grabs_, [&](const Grab& g) { return keycode_for(g.chord) != g.keycode; }) ||
           std::ranges::any_of(unheld_, [&](const Unheld& u) { return keycode_for(u.chord) != u.keycode; });
  }

  // A new layout or modifier map can put a chord's key on another key code and
  // Num Lock on another modifier bit; the grabs follow them. A chord whose key
  // the layout no longer has, or that another program holds at its new place,
  // is dropped. The server is held meanwhile, so no other client's key
  // presses fall between giving a grab back and taking it anew.
  void regrab_all() {
    XGrabServer(display_);
    // Given back with the codes and Num Lock bit they were taken with.
    for (const Grab& g : grabs_) ungrab(g.keycode, g.mask);
    held_.reset();
    num_lock_mask_ = find_num_lock_mask();
    std::vector<Grab> kept;
    for (Grab& g : grabs_) {
      const KeyCode keycode = keycode_for(g.chord);
      if (keycode == 0 || !grab(keycode, g.mask)) {
        unheld_.push_back(Unheld{g.chord, keycode});
        continue;
      }
      g.keycode = keycode;
      kept.push_back(std::move(g));
    }
    grabs_ = std::move(kept);
    for (Unheld& u : unheld_) u.keycode = keycode_for(u.chord);
    XUngrabServer(display_);
    XFlush(display_);
  }

  unsigned find_num_lock_mask() {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return mask;
    KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int m = 0; m < 8 && num_lock != 0; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  void handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == input_opcode_) {
      if (!XGetEventData(display_, &event.xcookie)) return;
      if (event.xcookie.evtype == XI_RawKeyRelease) {
        released(static_cast<KeyCode>(static_cast<XIRawEvent*>(event.xcookie.data)->detail));
      }
      XFreeEventData(display_, &event.xcookie);
      return;
    }
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      // One change arrives as a burst of notices; the grabs follow once it is read.
      if (event.xmapping.request != MappingPointer) layout_changed_ = true;
      return;
    }
    if (event.type == KeyPress) {
      KeyCode keycode = static_cast<KeyCode>(event.xkey.keycode);
      unsigned mask = event.xkey.state & chord_modifier_mask;
      auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.keycode == keycode && g.mask == mask; });
      if (it == grabs_.end()) return;
      // The press turned the passive grab into a hold on the whole keyboard
      // until the key goes up, which would keep the selection window from
      // taking it. The release is seen without it; an auto-repeat press takes
      // the grab again and is let go the same way.
      if (input_opcode_ != 0) {
        XUngrabKeyboard(display_, CurrentTime);
        // Done before the handler runs, so that what it opens finds the keyboard free.
        XSync(display_, False);
      }
      if (held_ && held_->keycode == keycode && held_->mask == mask) return;  // auto-repeat
      held_ = Held{keycode, mask};
      // The handler may change the registrations, so it must not run out of grabs_.
      auto handler = it->handler;
      if (handler) handler(KeyState::Pressed);
    } else if (event.type == KeyRelease) {
      released(static_cast<KeyCode>(event.xkey.keycode));
    }
  }

  // A key went up, seen through the grab or, once the grab is let go, as a raw
  // event; the second sighting of the same release finds nothing held.
  void released(KeyCode keycode) {
    // The modifiers may already be up; the chord is the one whose key went down.
    if (!held_ || held_->keycode != keycode) return;
    Held held = *held_;
    held_.reset();
    auto it =
        std::ranges::find_if(grabs_, [&](const Grab& g) { return g.keycode == held.keycode && g.mask == held.mask; });
    if (it == grabs_.end()) return;
    auto handler = it->handler;
    if (handler) handler(KeyState::Released);
  }

  // Raw key releases reach every client that asks for them on the root window,
  // whoever holds the keyboard (from XInput 2.1 on). Without them the grab is
  // kept until the key goes up, as the only way to see the release.
  void watch_key_releases() {
    int event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &input_opcode_, &event, &error)) {
      input_opcode_ = 0;
      return;
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
      input_opcode_ = 0;
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, root_, &mask, 1);
    XFlush(display_);
  }

  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XPending(reinterpret_cast<DisplaySource*>(source)->owner->display()) > 0;
  }
  static gboolean check(GSource* source) {
    return XPending(reinterpret_cast<DisplaySource*>(source)->owner->display()) > 0;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<DisplaySource*>(source)->owner->dispatch_pending();
    return G_SOURCE_CONTINUE;
  }

  void attach_source() {
    static GSourceFuncs funcs{
        &X11Hotkeys::prepare, &X11Hotkeys::check, &X11Hotkeys::dispatch, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(DisplaySource));
    source_ = reinterpret_cast<DisplaySource*>(source);
    source_->owner = this;
    g_source_set_name(source, "zarn-x11-hotkeys");
    g_source_add_unix_fd(source, ConnectionNumber(display_), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_attach(source, nullptr);
  }

  Display* display_;
  Window root_;
  unsigned num_lock_mask_ = 0;
  DisplaySource* source_ = nullptr;
  std::vector<Grab> grabs_;
  std::vector<Unheld> unheld_;
  std::optional<Held> held_;
  std::function<void()> layout_handler_;
  bool layout_changed_ = false;
  int input_opcode_ = 0;  // of XInput 2.1 or later; 0 without it
};

}  // namespace

std::expected<std::unique_ptr<Hotkeys>, std::string> open_x11_hotkeys(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) {
    return std::unexpected("cannot open the X display \"" +
                           std::string(display_name.empty() ? XDisplayName(nullptr) : display_name.c_str()) + "\"");
  }
  return std::make_unique<X11Hotkeys>(display);
}

std::unique_ptr<Hotkeys> make_x11_hotkeys() {
  auto opened = open_x11_hotkeys();
  if (!opened) return nullptr;
  return std::move(*opened);
}

}  // namespace zarn::platform
