// The road of one screenshot, timed: the real program on a private X server
// larger than the 1920x1080 area dragged on it, signed in to zarn-cloud on loopback through its real sign-in.
//   hotkey press -> selection window mapped      (floor: grabbing the screen)
//   mouse release -> share link on the clipboard (floor: encoding the same area
//                    to PNG + uploading the same bytes with curl on loopback)
// Every figure is the median of the rounds; the floors are measured in this run
// on the same screen. Run inside scripts/test-env: bench-share [rounds]
// bench-share --quick: two rounds of a 640x480 area on a 1024x768 screen, to
// show that the road still works end to end.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "capture/screenshot_branches.h"
#include "desktop.h"
#include "image/png.h"
#include "image/screen_picture.h"
#include "platform/screen.h"
#include "run_mode.h"
#include "x11_screen.h"
#include "zarn/build_config.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace {

using namespace zarn::flows_test;
using Clock = std::chrono::steady_clock;

// Fractional milliseconds from a to b, so intervals below a millisecond keep their size instead of
// rounding to zero.
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes its own copy, so sorting leaves the caller's list in measured order. An even count
// averages the two middle values: 1, 2, 4, 9 gives 3. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The moment the first event the check accepts is read, or none after a minute.
template <typename Check>
std::optional<Clock::time_point> wait_event(Display* d, Check check) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Xlib's own queue has to be empty before the poll below: an event already read from the
    // socket no longer makes it readable, so poll would sleep past it. Events the check turns down
    // are consumed here and no later wait sees them.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (check(event)) return Clock::now();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    // The nap is at most 100 ms, so the queue and the deadline are looked at again even if the
    // socket stays quiet.
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

bool is_selection_window(Display* d, Window window) {
  // Xlib allocates both strings, and they are freed only after the comparison has its result. A
  // window without a class hint counts as not ours.
  XClassHint hint{};
  if (XGetClassHint(d, window, &hint) == 0) return false;
  const bool ours = hint.res_name != nullptr && std::string(hint.res_name) == "screen-zarn-select";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return ours;
}

// Keys go down in the given order and come up in reverse, so the modifiers listed first are still
// held while the last key is pressed and released.
void press_chord(Display* d, const std::vector<const char*>& keys) {
  for (const char* k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(k)), True, CurrentTime);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(*k)), False, CurrentTime);
  }
  // Without the flush the key events could wait in Xlib's output buffer while the clock already
  // runs.
  XFlush(d);
}

// The screen, and the area dragged on it: the pointer stops at the last pixel,
// so a drag needs room beyond the area.
struct Plan {
  // The drag ends at left + area_width, top + area_height, which must lie on the screen: 100 +
  // 1920 = 2020 of 2560 across, 100 + 1080 = 1180 of 1440 down.
  int rounds = 5;
  int screen_width = 2560, screen_height = 1440;
  int left = 100, top = 100, area_width = 1920, area_height = 1080;
};

Plan plan_for(const zarn::bench::Arguments& arguments) {
  if (arguments.mode == zarn::bench::RunMode::Quick) {
    // left and top keep their default of 100, so the quick drag ends at 740, 580 on the 1024x768
    // screen.
    return {.rounds = 2, .screen_width = 1024, .screen_height = 768, .area_width = 640, .area_height = 480};
  }
  Plan plan;
  // Text that is not a number reads as 0 and is raised to 1, so at least one round is measured.
  if (!arguments.rest.empty()) plan.rounds = std::max(1, std::atoi(arguments.rest[0].c_str()));
  return plan;
}

int fail(const std::string& why) {
  std::cerr << "bench-share: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Plan plan = plan_for(zarn::bench::read_arguments(argc, argv));
  const int rounds = plan.rounds;
  const int left = plan.left, top = plan.top, area_width = plan.area_width, area_height = plan.area_height;
  Desktop desk(plan.screen_width, plan.screen_height);
  if (!desk.ok()) return fail("no private X server, bus or keyring");
  desk.start_service();
  if (!desk.start_program()) return fail("the program did not start: " + desk.program_errors());
  if (auto problem = desk.sign_in("bench@zarn.test", "bench password"); !problem.empty()) return fail(problem);
  desk.ctl({"close", "main"});
  desk.ctl({"call", "set_open_after", R"({"open":false})"});

  Display* d = desk.display();
  const Window root = DefaultRootWindow(d);
  // The server assigns extension event numbers at run time; fixes_event is the base that the
  // clipboard check below adds XFixesSelectionNotify to.
  int fixes_event = 0, fixes_error = 0;
  if (!XFixesQueryExtension(d, &fixes_event, &fixes_error)) return fail("no XFIXES");
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  // Never mapped: it exists to own the clipboard between rounds, so that another owner can be told
  // from this one.
  const Window mine = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  // Reports the mapping of the root's direct children, which is how the selection window's
  // appearance is noticed.
  XSelectInput(d, root, SubstructureNotifyMask);
  XFixesSelectSelectionInput(d, root, clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);

  std::vector<double> to_window, to_link;
  std::uint32_t width = 0, height = 0;
  for (int round = 0; round < rounds; ++round) {
    // Length before the capture; the round counts as finished only when the history is exactly one
    // longer.
    const std::size_t listed = desk.view()["history"].size();
    // The clipboard is someone else's, so the program's copy is a change of owner.
    XSetSelectionOwner(d, clipboard, mine, CurrentTime);
    // After the round trip the notice of our own ownership change is already queued, so the loop
    // below discards it with whatever the last round left.
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent skipped;
      XNextEvent(d, &skipped);
    }

    const auto pressed = Clock::now();
    press_chord(d, {"Alt_L", "Shift_L", "s"});
    // The cheap tests come first, so the class hint, a round trip to the server, is requested only
    // for override-redirect windows.
    auto shown = wait_event(d, [&](const XEvent& e) {
      return e.type == MapNotify && e.xmap.override_redirect && is_selection_window(d, e.xmap.window);
    });
    if (!shown) return fail("no selection window");
    // The moment of mapping is already taken, so waiting for the window to accept input adds
    // nothing to the first figure.
    if (!desk.selection_ready()) return fail("the selection window took no input");

    XTestFakeMotionEvent(d, -1, left, top, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeMotionEvent(d, -1, left + area_width / 2, top + area_height / 2, CurrentTime);
    XTestFakeMotionEvent(d, -1, left + area_width, top + area_height, CurrentTime);
    // The server has handled the press and the motions before the clock is read, so the second
    // figure starts at the release and not within the drag.
    XSync(d, False);
    const auto released = Clock::now();
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    auto linked = wait_event(d, [&](const XEvent& e) {
      if (e.type != fixes_event + XFixesSelectionNotify) return false;
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      // An owner of None means the clipboard was merely given up, which is no link.
      return n.selection == clipboard && n.owner != mine && n.owner != None;
    });
    if (!linked) return fail("no link reached the clipboard");

    // Declared outside the check so that the last view seen serves both the failure message and
    // the entry read below.
    json shown_view;
    const bool done = eventually([&] {
      shown_view = desk.view();
      return shown_view["history"].size() == listed + 1 && shown_view["uploading"] == false;
    });
    if (!done) return fail("the capture did not finish: " + shown_view.dump());
    const json entry = shown_view["history"][0];
    // A new owner alone does not prove that the link was copied, so the text itself is compared
    // with the entry's address.
    if (trim(desk.clipboard()) != entry["url"].get<std::string>()) return fail("the clipboard holds no share link");
    // The recorded size, not the planned one, sets the area the floor encodes.
    width = entry["width"];
    height = entry["height"];
    to_window.push_back(ms_between(pressed, *shown));
    to_link.push_back(ms_between(released, *linked));
  }

  // Floors, on the same screen in the same run.
  std::vector<double> grab_ms, encode_ms, upload_ms;
  std::vector<std::uint8_t> png;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    auto screen = zarn::platform::grab_virtual_screen();
    const auto grabbed = Clock::now();
    if (!screen) return fail(screen.error());
    auto encoded = zarn::image::crop_to_png(
        screen->bitmap, {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), width, height});
    // Read before the result is checked, so only the crop and the encoding are timed.
    const auto done = Clock::now();
    if (!encoded.is_captured()) return fail(encoded.message);
    grab_ms.push_back(ms_between(start, grabbed));
    encode_ms.push_back(ms_between(grabbed, done));
    png = std::move(encoded.capture.png);
  }
  const fs::path file = desk.root() / "floor.png";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto tokens =
      zarn::cloud::testing::sign_in(zarn::cloud::IdentityConfig{"http://127.0.0.1:47800", zarn::build::client_id},
                                    "bench@zarn.test", "bench password");
  if (!tokens) return fail("floor sign-in: " + tokens.error());
  httplib::Client api("127.0.0.1", 47800);
  for (int round = 0; round < rounds; ++round) {
    // Starting an upload is needed for every round but stays out of the floor: only curl's own
    // transfer time is counted.
    const json metadata{{"bytes", png.size()}, {"height", height}, {"takenAt", 1}, {"width", width}};
    auto started = api.Post("/v1/captures", {{"Authorization", "Bearer " + tokens->access_token}}, metadata.dump(),
                            "application/json");
    if (!started || started->status != 201) return fail("the service would not start a floor upload");
    const json upload = json::parse(started->body)["upload"];
    // The answer's body is thrown away, leaving just the status and the time on standard output. A
    // proxy set in the environment is bypassed, since it would add its own time.
    std::vector<std::string> command{"curl", "-s",        "--noproxy", "*",
                                     "-o",   "/dev/null", "-w",        "%{http_code} %{time_total}"};
    // --form-string takes a value literally, where -F would read a leading @ or < as a file name.
    // The file part follows the fields, the order S3 form posts need.
    for (const auto& [name, value] : upload["fields"].items()) {
      command.insert(command.end(), {"--form-string", name + "=" + value.get<std::string>()});
    }
    command.insert(command.end(),
                   {"-F", "file=@" + file.string() + ";type=image/png", upload["url"].get<std::string>()});
    const Result sent = desk.run(command);
    int status = 0;
    double seconds = 0;
    if (std::sscanf(sent.out.c_str(), "%d %lf", &status, &seconds) != 2 || status >= 300) {
      return fail("curl upload: " + sent.out + sent.err);
    }
    // curl reports seconds: an output of "204 0.012" adds 12 ms.
    upload_ms.push_back(seconds * 1000);
  }

  const double window = median(to_window), grab = median(grab_ms);
  const double link = median(to_link), encode = median(encode_ms), upload = median(upload_ms);
  // The sum of two medians, since encoding and uploading were timed in separate loops and their
  // rounds do not pair up.
  const double floor = encode + upload;
  std::printf("area %ux%u on a %dx%d screen, PNG %zu bytes, median of %d rounds\n", width, height, plan.screen_width,
              plan.screen_height, png.size(), rounds);
  std::printf("hotkey press to selection window on screen: %.1f ms\n", window);
  std::printf("  floor, grabbing the screen: %.1f ms (ratio %.2f)\n", grab, window / grab);
  std::printf("mouse release to link on clipboard: %.1f ms\n", link);
  std::printf("  floor, encoding the area: %.1f ms + curl loopback upload of the same bytes: %.1f ms = %.1f ms\n",
              encode, upload, floor);
  std::printf("link on clipboard ratio to floor: %.2f\n", link / floor);
  return 0;
}
