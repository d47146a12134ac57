// What the program holds while it sits in the tray: the proportional set size
// (PSS) of the program and of every process it started (WebKit's web and
// network processes, their sandbox), read from /proc/PID/smaps_rollup.
//   1. main window shown, 8 s after it appeared (signed in)
//   2. main window hidden, 10 s after
//   3. hidden 70 s: its page has been let go after 60 s
//   4. after one annotation and one recording, 10 s after they ended
// Then the main window is shown and hidden again a few times, its page let
// go in between, for the time to its picture and to its live page, against
// the first paint of a bare WebKit view (bench-idle-bare-view) in the same run.
// The floor is a minimal GTK 3 tray program (an AppIndicator icon and one
// hidden window, no WebKit) on the same display, measured after the program
// has ended so that the two share no pages. Run inside scripts/test-env:
// bench-idle [--no-captures] [--mappings: the largest mappings of each process]
// bench-idle --quick: 1 s instead of 8 and 10, the page let go at once
// instead of after 60 s, one annotation and no recording, two shows: that
// every step still works, not what it holds when settled.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "desktop.h"
#include "run_mode.h"

namespace {

using namespace zarn::flows_test;

struct Usage {
  long pss_kb = 0;
  long private_kb = 0;
};

struct Process {
  pid_t pid = 0;
  std::string name;
  Usage usage;
};

// The parent of every process now running.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string stat = slurp(fs::path("/proc") / entry->d_name / "stat");
    // The name in parentheses may hold spaces and parentheses itself.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) out[pid] = parent;
  }
  ::closedir(dir);
  return out;
}

std::vector<pid_t> tree_of(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::optional<Usage> usage_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  Usage usage;
  bool read = false;
  for (std::string line; std::getline(in, line);) {
    long kb = 0;
    char field[64] = {};
    if (std::sscanf(line.c_str(), "%63[^:]: %ld kB", field, &kb) != 2) continue;
    const std::string name = field;
    if (name == "Pss") {
      usage.pss_kb = kb;
      read = true;
    }
    if (name == "Private_Clean" || name == "Private_Dirty") usage.private_kb += kb;
  }
  if (!read) return std::nullopt;
  return usage;
}

// Every process of the tree that has memory of its own (kernel threads and
// processes that just ended have no smaps_rollup).
std::vector<Process> measure(pid_t root) {
  std::vector<Process> out;
  for (pid_t pid : tree_of(root)) {
    auto usage = usage_of(pid);
    if (!usage) continue;
    out.push_back({pid, trim(slurp("/proc/" + std::to_string(pid) + "/comm")), *usage});
  }
  return out;
}

Usage total(const std::vector<Process>& processes) {
  Usage sum;
  for (const auto& p : processes) {
    sum.pss_kb += p.usage.pss_kb;
    sum.private_kb += p.usage.private_kb;
  }
  return sum;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// The mappings of a process that hold the most, by file ([heap] and [anon]
// for memory of no file), largest first.
std::vector<std::pair<std::string, long>> largest_mappings(pid_t pid, std::size_t count) {
  std::map<std::string, long> by_name;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string name;
  for (std::string line; std::getline(in, line);) {
    unsigned long begin = 0, end = 0;
    char path[512] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %511s", &begin, &end, path) >= 2 && end > begin) {
      name = path[0] != 0 ? path : "[anon]";
      continue;
    }
    long kb = 0;
    if (std::sscanf(line.c_str(), "Pss: %ld kB", &kb) == 1) by_name[name] += kb;
  }
  std::vector<std::pair<std::string, long>> sorted(by_name.begin(), by_name.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

bool show_mappings = false;

void print(const std::string& moment, const std::vector<Process>& processes) {
  const Usage sum = total(processes);
  std::printf("%s: PSS %.1f MB (private %.1f MB)\n", moment.c_str(), mb(sum.pss_kb), mb(sum.private_kb));
  for (const auto& p : processes) {
    std::printf("  %-20s pid %-7d PSS %7.1f MB  private %7.1f MB\n", p.name.c_str(), p.pid, mb(p.usage.pss_kb),
                mb(p.usage.private_kb));
    if (!show_mappings) continue;
    for (const auto& [mapping, kb] : largest_mappings(p.pid, 8))
      std::printf("      %7.1f MB  %s\n", mb(kb), mapping.c_str());
  }
  std::fflush(stdout);
}

// The program is the one child of this process started from its file.
pid_t program_pid() {
  for (const auto& [pid, parent] : parents()) {
    if (parent != ::getpid()) continue;
    std::error_code ignored;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
    if (exe == fs::path(ZARN_PROGRAM)) return pid;
  }
  return -1;
}

void settle(std::chrono::seconds time) { std::this_thread::sleep_for(time); }

// Which captures the program makes before the last measurement.
enum class Captures { Neither, Annotation, AnnotationAndRecording };

struct Plan {
  Captures captures = Captures::AnnotationAndRecording;
  std::chrono::seconds shown{8};  // each state's settling time before it is measured
  std::chrono::seconds hidden{10};
  std::chrono::seconds after_captures{10};
  std::chrono::seconds floor{10};
  // How long the window stays hidden before the page is let go (the program's
  // own 60 s); none lets it go at once.
  std::optional<std::chrono::seconds> released{60};
  int shows = 7;
};

Plan plan_for(const zarn::bench::Arguments& arguments) {
  Plan plan;
  if (arguments.mode == zarn::bench::RunMode::Quick) {
    const std::chrono::seconds second(1);
    plan = {.captures = Captures::Annotation,
            .shown = second,
            .hidden = second,
            .after_captures = second,
            .floor = second,
            .released = std::nullopt,
            .shows = 2};
  }
  if (zarn::bench::has_flag(arguments, "--no-captures")) plan.captures = Captures::Neither;
  if (zarn::bench::has_flag(arguments, "--mappings")) show_mappings = true;
  return plan;
}

int fail(const std::string& why) {
  std::cerr << "bench-idle: " << why << "\n";
  return 1;
}

std::string annotate_once(Desktop& desk) {
  const std::size_t listed = desk.view()["history"].size();
  if (desk.ctl({"menu", "annotate"}).code != 0) return "the tray would not start an annotation";
  if (!desk.selection_ready()) return "no selection window for the annotation";
  if (!desk.xdotool("mousemove 100 200 mousedown 1 mousemove 900 700 mouseup 1")) return "xdotool failed";
  const bool ready = eventually([&] {
    return trim(
               desk.ctl({"eval", "editor", "const c = document.getElementById('canvas'); return c && c.width === 800;"})
                   .out) == "true";
  });
  if (!ready) return "the editor did not show the picture";
  desk.ctl({"eval", "editor", "document.getElementById('done').click(); return 1;"});
  const bool shared = eventually([&] {
    const json view = desk.view();
    return view["history"].size() == listed + 1 && view["uploading"] == false && !desk.window_open("editor");
  });
  return shared ? "" : "the annotation was not shared";
}

std::string record_once(Desktop& desk) {
  const std::size_t listed = desk.view()["history"].size();
  if (desk.ctl({"menu", "video"}).code != 0) return "the tray would not start a recording";
  if (!desk.selection_ready()) return "no selection window for the recording";
  if (!desk.xdotool("mousemove 200 150 mousedown 1 mousemove 840 630 mouseup 1")) return "xdotool failed";
  const bool shared = eventually([&] {
    const json view = desk.view();
    return view["history"].size() == listed + 1 && view["uploading"] == false && !desk.window_open("recording");
  });
  return shared ? "" : "the recording was not shared";
}

// The main window's page as the program describes it (zarnctl pages).
json main_page(Desktop& desk) {
  const json pages = json::parse(desk.ctl({"pages"}).out, nullptr, false);
  if (pages.is_array()) {
    for (const auto& page : pages)
      if (page.value("label", "") == "main") return page;
  }
  return nullptr;
}

bool page_is(Desktop& desk, const std::string& state) {
  const json page = main_page(desk);
  return page.is_object() && page.value("page", "") == state;
}

// Lets the hidden page go at once, as its 60 s would.
bool release_now(Desktop& desk) {
  return eventually([&] {
    if (page_is(desk, "released")) return true;
    desk.ctl({"release", "main"});
    return false;
  });
}

struct Return {
  double picture_ms = 0, live_ms = 0;
};

// Shows the window with its page released, then hides it and lets it go again.
std::optional<Return> show_once(Desktop& desk) {
  if (desk.ctl({"menu", "open"}).code != 0) return std::nullopt;
  if (!eventually([&] { return page_is(desk, "live"); })) return std::nullopt;
  const json back = main_page(desk)["lastReturn"];
  if (!back.is_object() || !back.value("pictured", false)) return std::nullopt;
  Return timing{back.value("picturePaintedMs", -1.0), back.value("liveMs", -1.0)};
  desk.ctl({"close", "main"});
  if (!eventually([&] { return !desk.main_visible(); }) || !release_now(desk)) return std::nullopt;
  return timing;
}

struct Spread {
  double least = 0, median = 0, most = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values.front(), values[values.size() / 2], values.back()};
}

void print_spread(const char* what, const Spread& s, std::size_t count) {
  std::printf("%s: median %.1f ms (%.1f to %.1f over %zu)\n", what, s.median, s.least, s.most, count);
}

// First paints of a bare WebKit view, one per round, in a process of its own.
std::vector<double> bare_view_paints(Desktop& desk, int rounds) {
  const fs::path out = desk.root() / "bare-out";
  const pid_t bare = spawn({ZARN_BARE_VIEW, std::to_string(rounds)}, out, desk.root() / "bare-err");
  std::vector<double> paints;
  if (bare <= 0) return paints;
  eventually([&] { return slurp(out).find("done") != std::string::npos; });
  ::kill(bare, SIGTERM);
  ::waitpid(bare, nullptr, 0);
  std::istringstream lines(slurp(out));
  for (std::string line; std::getline(lines, line);) {
    double ms = 0;
    if (std::sscanf(line.c_str(), "first paint %lf", &ms) == 1) paints.push_back(ms);
  }
  return paints;
}

// The floor on the same display, alone, `settling` after its loop started.
std::optional<std::vector<Process>> measure_floor(Desktop& desk, std::chrono::seconds settling) {
  const fs::path out = desk.root() / "floor-out";
  const pid_t floor = spawn({ZARN_TRAY_FLOOR}, out, desk.root() / "floor-err");
  if (floor <= 0) return std::nullopt;
  std::optional<std::vector<Process>> measured;
  if (eventually([&] { return slurp(out).starts_with("ready"); })) {
    settle(settling);
    measured = measure(floor);
  }
  ::kill(floor, SIGTERM);
  ::waitpid(floor, nullptr, 0);
  return measured;
}

// Annotates, and records when the plan says so; what went wrong, or empty.
std::string make_captures(Desktop& desk, Captures captures) {
  desk.ctl({"call", "set_open_after", R"({"open":false})"});
  if (auto problem = annotate_once(desk); !problem.empty()) return problem;
  if (captures == Captures::AnnotationAndRecording) return record_once(desk);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const Plan plan = plan_for(zarn::bench::read_arguments(argc, argv));
  Desktop desk;
  if (!desk.ok()) return fail("no private X server, bus or keyring");
  desk.start_service();
  if (!desk.start_program()) return fail("the program did not start: " + desk.program_errors());
  const pid_t program = program_pid();
  if (program <= 0) return fail("the program's process was not found");
  if (auto problem = desk.sign_in("idle@zarn.test", "idle password"); !problem.empty()) return fail(problem);

  if (!eventually([&] { return desk.main_visible(); })) return fail("the main window was not shown");
  settle(plan.shown);
  print("main window shown", measure(program));

  desk.ctl({"close", "main"});
  if (!eventually([&] { return !desk.main_visible(); })) return fail("the main window was not hidden");
  const auto hidden_at = std::chrono::steady_clock::now();
  settle(plan.hidden);
  print("main window hidden, page kept", measure(program));

  if (plan.released) {
    std::this_thread::sleep_until(hidden_at + *plan.released + plan.hidden);
    if (!page_is(desk, "released")) return fail("the hidden page was not let go after 60 s");
  } else if (!release_now(desk)) {
    return fail("the hidden page could not be let go");
  } else {
    settle(plan.hidden);
  }
  const auto released = measure(program);
  print(plan.released ? "main window hidden 70 s, page let go" : "main window hidden, page let go", released);

  std::optional<std::vector<Process>> after_captures;
  if (plan.captures != Captures::Neither) {
    if (auto problem = make_captures(desk, plan.captures); !problem.empty()) {
      return fail(problem + ": " + desk.program_errors());
    }
    settle(plan.after_captures);
    after_captures = measure(program);
    print(plan.captures == Captures::Annotation ? "hidden, after one annotation"
                                                : "hidden, after one annotation and one recording",
          *after_captures);
  }

  std::vector<double> pictures, lives;
  for (int i = 0; i < plan.shows; ++i) {
    const auto timing = show_once(desk);
    if (!timing) return fail("a show of the released page did not come back live with its picture");
    pictures.push_back(timing->picture_ms);
    lives.push_back(timing->live_ms);
  }
  desk.stop_program();
  const std::vector<double> bare = bare_view_paints(desk, plan.shows);
  if (bare.size() != static_cast<std::size_t>(plan.shows)) return fail("the bare WebKit view did not paint");

  const auto floor = measure_floor(desk, plan.floor);
  if (!floor) return fail("the tray floor did not start");
  print("gtk tray floor (AppIndicator + one hidden GtkWindow, no WebKit)", *floor);

  const Spread picture = spread_of(pictures), live = spread_of(lives), first_paint = spread_of(bare);
  print_spread("show after the release, picture painted", picture, pictures.size());
  print_spread("show after the release, live page", live, lives.size());
  print_spread("bare WebKit view, first paint", first_paint, bare.size());
  std::printf("picture within 50 ms: %s; live page %.2fx a bare view's first paint (goal at most 1.5x)\n",
              picture.median <= 50 ? "met" : "not met", live.median / first_paint.median);

  const double program_mb = mb(total(released).pss_kb), floor_mb = mb(total(*floor).pss_kb);
  std::printf("idle with the main window hidden and its page let go: %.1f MB (issue goal: at most 110 MB, %s)\n",
              program_mb, program_mb <= 110 ? "met" : "not met");
  if (after_captures) {
    const double after_mb = mb(total(*after_captures).pss_kb);
    std::printf("after the captures: %.1f MB, %+.1f MB (goal: within 5 MB, %s)\n", after_mb, after_mb - program_mb,
                after_mb - program_mb <= 5 ? "met" : "not met");
  }
  std::printf("idle memory ratio to gtk tray floor: %.2f\n", program_mb / floor_mb);
  return 0;
}
