// A clipboard manager reduced to what the tests need: it owns CLIPBOARD_MANAGER,
// answers a SAVE_TARGETS request by fetching each target from the clipboard's
// owner (INCR transfers included), then takes CLIPBOARD and serves the copies.
// Prints "ready" once it owns CLIPBOARD_MANAGER. Without a request for them it
// serves nothing: a program that merely exits leaves nothing behind.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Keeps copies of another program's clipboard and hands them out after that program is gone. The
// main loop passes a SAVE_TARGETS request to save, which fetches the data, stores it in kept and
// takes over CLIPBOARD; later requests for CLIPBOARD go to serve, which answers from kept. One
// connection, one hidden window and one transfer property are shared by all of this, so fetches
// run strictly one after another.
Display* display;
Window window;
Atom clipboard, manager, save_targets, targets, multiple, timestamp, incr, transfer, null_type;

// One target's data as Xlib hands it over: items of 32-bit format arrive as longs.
struct Saved {
  Atom target = None;
  Atom type = None;
  int format = 8;
  // Counts units of the format, not bytes.
  unsigned long items = 0;
  std::vector<unsigned char> bytes;
};
// Replaced as a whole by a successful save and emptied when another program takes CLIPBOARD.
std::vector<Saved> kept;

// On a 64-bit system three atoms of format 32 take 3 * 8 = 24 bytes here, though they are 12 bytes
// on the wire.
std::size_t item_size(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

// Reads and deletes the whole property; false when it is not there.
bool take_property(Window owner, Atom property, Saved& into) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so this asks for up to 256 MiB. True deletes the
  // property once it has been read to its end, which is also what an INCR sender waits for.
  if (XGetWindowProperty(display, owner, property, 0, 1L << 26, True, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success)
    return false;
  into.type = type;
  into.format = format;
  into.items += items;
  if (data) {
    into.bytes.insert(into.bytes.end(), data, data + items * item_size(format));
    XFree(data);
  }
  // A missing property still counts as Success and shows only in its type being None.
  return type != None;
}

Bool is_our_notify(Display*, XEvent* event, XPointer) {
  return event->type == SelectionNotify && event->xselection.requestor == window;
}
// Deleting the property raises a PropertyNotify as well, so the state must be checked or our own
// deletion would pass for a chunk.
Bool is_new_chunk(Display*, XEvent* event, XPointer) {
  return event->type == PropertyNotify && event->xproperty.window == window && event->xproperty.atom == transfer &&
         event->xproperty.state == PropertyNewValue;
}

std::optional<Saved> fetch(Atom target, Time time) {
  XConvertSelection(display, clipboard, target, transfer, window, time);
  XEvent event;
  // Blocks until the answer comes and leaves other events queued for the main loop.
  XIfEvent(display, &event, &is_our_notify, nullptr);
  // The owner wrote the property before telling; that notice is not a chunk.
  XEvent written;
  // Left in the queue, that notice would be taken for the first chunk; the property would already
  // be gone and the transfer would be given up.
  while (XCheckIfEvent(display, &written, &is_new_chunk, nullptr)) {
  }
  // None means that the owner could not supply this target.
  if (event.xselection.property == None) return std::nullopt;
  Saved saved;
  saved.target = target;
  if (!take_property(window, transfer, saved)) return std::nullopt;
  if (saved.type != incr) return saved;
  // Deleting the INCR property asks for the first chunk; an empty chunk ends it.
  Saved whole;
  whole.target = target;
  for (;;) {
    XIfEvent(display, &event, &is_new_chunk, nullptr);
    Saved chunk;
    if (!take_property(window, transfer, chunk)) return std::nullopt;
    if (chunk.items == 0) return whole;
    // Type and format come from the chunks, since the first property only said INCR.
    whole.type = chunk.type;
    whole.format = chunk.format;
    whole.items += chunk.items;
    whole.bytes.insert(whole.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
  }
}

std::vector<Atom> atoms_of(const Saved& list) {
  std::vector<Atom> atoms;
  const auto* longs = reinterpret_cast<const long*>(list.bytes.data());
  // Atoms are read as longs, which fits format 32 only; a list in another format gives no atoms.
  for (unsigned long i = 0; i < list.items && list.format == 32; ++i) atoms.push_back(static_cast<Atom>(longs[i]));
  return atoms;
}

// Tells the requestor where its data lies; None as the property means refusal.
void reply(const XSelectionRequestEvent& request, Atom property) {
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.requestor = request.requestor;
  notify.xselection.selection = request.selection;
  notify.xselection.target = request.target;
  notify.xselection.property = property;
  notify.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &notify);
  XFlush(display);
}

void save(const XSelectionRequestEvent& request) {
  std::vector<Atom> wanted;
  // The requestor may name the targets to save in its property. Without such a list, everything
  // the owner offers under TARGETS is fetched.
  if (request.property != None) {
    Saved list;
    if (take_property(request.requestor, request.property, list)) wanted = atoms_of(list);
  }
  if (wanted.empty()) {
    if (auto list = fetch(targets, request.time)) wanted = atoms_of(*list);
  }
  std::vector<Saved> copies;
  for (Atom target : wanted) {
    // These describe or steer the exchange and hold no content to keep.
    if (target == targets || target == multiple || target == timestamp || target == save_targets) continue;
    if (auto copy = fetch(target, request.time)) copies.push_back(std::move(*copy));
  }
  // With nothing fetched, the old copies and the clipboard's owner stay as they are.
  if (copies.empty()) {
    reply(request, None);
    return;
  }
  kept = std::move(copies);
  // Must come after all fetches: from here on, conversion requests for CLIPBOARD come to this
  // window instead of the program that held the data.
  XSetSelectionOwner(display, clipboard, window, request.time);
  const Atom property = request.property != None ? request.property : save_targets;
  // SAVE_TARGETS has no data to return, so an empty property of type NULL reports success.
  XChangeProperty(display, request.requestor, property, null_type, 32, PropModeReplace, nullptr, 0);
  reply(request, property);
}

void serve(const XSelectionRequestEvent& request) {
  // Older clients may send no property; the target's name then serves as the property.
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == targets) {
    // The list must be of longs, because Xlib reads format 32 data in that form.
    std::vector<long> list{static_cast<long>(targets)};
    for (const Saved& s : kept) list.push_back(static_cast<long>(s.target));
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    reply(request, property);
    return;
  }
  for (const Saved& s : kept) {
    if (s.target != request.target) continue;
    XChangeProperty(display, request.requestor, property, s.type, s.format, PropModeReplace, s.bytes.data(),
                    static_cast<int>(s.items));
    reply(request, property);
    return;
  }
  reply(request, None);
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  if (!display) return 2;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // Without this mask no PropertyNotify would arrive and an INCR fetch would wait forever.
  // Selection events need no mask.
  XSelectInput(display, window, PropertyChangeMask);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  targets = XInternAtom(display, "TARGETS", False);
  multiple = XInternAtom(display, "MULTIPLE", False);
  timestamp = XInternAtom(display, "TIMESTAMP", False);
  incr = XInternAtom(display, "INCR", False);
  transfer = XInternAtom(display, "ZARN_KEEPER_TRANSFER", False);
  null_type = XInternAtom(display, "NULL", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) return 3;
  std::puts("ready");
  // Output to a pipe is buffered, so without the flush a parent waiting for the line would hang.
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // Another program has copied something, so the saved data is out of date.
    if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) kept.clear();
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (request.selection == manager && request.target == save_targets)
      save(request);
    else if (request.selection == clipboard)
      serve(request);
    else
      reply(request, None);
  }
}
