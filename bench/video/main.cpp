// Seven-second recordings of a scrolling text page redrawn at 60 Hz, by the
// program's recorder and by ffmpeg's x11grab with the same x264 preset, quality
// and rate ceiling, on the same private virtual screen in the same run.
//
//   bench-video                     the comparison at 1920x1080 and 1280x720
//   bench-video --preset P          the same with another x264 preset for both recorders
//   bench-video --presets           x264 presets on the same frames, encoded in-process
//   bench-video --quick             one 640x480 recording by each on a 640x480 screen, the two
//                                   at once: that both recorders and the reading back still work
//   ... --keep                      leave the recordings in the temporary folder it names
//   bench-video --record X Y W H F [P]  one recording by the program's recorder into F,
//                                   with x264 preset P if given (what the comparison times)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoded_video.h"
#include "frame_schedule.h"
#include "page_drawer.h"
#include "private_x.h"
#include "run_mode.h"
#include "scrolling_page.h"
#include "ssim.h"
#include "video/ffmpeg_encoder.h"
#include "video/linux_video_recorder.h"
#include "video/record_video.h"
#include "video/recording_parameters.h"
#include "video/temp_file.h"
#include "video/x11_frame_grabber.h"

// Measures the program's recorder against ffmpeg by recording the same scrolling scene with both,
// each in a child process so that its CPU time stays apart from the drawing. The parent draws the
// scene on a private screen, and this same executable, started again with --record, is the child
// for the program's side. Afterwards each file is read back: the tick found in a frame gives both
// its place in the schedule and the reference picture for its SSIM. The preset comparison grabs
// nothing and feeds rendered frames straight to the encoder in this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zarn::bench::LumaMatrix;
using zarn::bench::ScrollingPage;

// Scene ticks between two frames on schedule; at 60 ticks and 15 frames a second that is 4. The
// division is whole, so the frame rate has to divide the tick rate or the ideal frames drift off
// the schedule.
constexpr int ticks_per_frame = zarn::bench::ticks_per_second / zarn::video::video_frames_per_second;
// Taken from the encoder's own defaults, so ffmpeg's command line and the preset runs follow when
// the program's quality setting changes.
constexpr int crf = zarn::linux_video::X264Settings{}.constant_quality;
const char* const preset_default = zarn::linux_video::X264Settings{}.preset;

using zarn::bench::steady_now_ns;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------------------
// --record: the child that records with the program's recorder.

// Passes everything on and notes when the last grab ended.
class TimedRecorder final : public zarn::platform::VideoRecorder {
 public:
  // Keeps only a reference: the real recorder has to outlive this one.
  explicit TimedRecorder(zarn::platform::VideoRecorder& real) : real_(real) {}
  std::int64_t last_grab_ns = 0;

  // The grabber gets a reference to last_grab_ns, so this recorder must outlive the grabbers it
  // hands out.
  std::expected<std::unique_ptr<zarn::platform::FrameGrabber>, zarn::platform::VideoError> open_grabber(
      const zarn::platform::VideoArea& area) override {
    auto grabber = real_.open_grabber(area);
    if (!grabber) return grabber;
    return std::make_unique<Grabber>(std::move(*grabber), last_grab_ns);
  }
  std::expected<std::unique_ptr<zarn::platform::VideoEncoder>, zarn::platform::VideoError> open_encoder(
      const fs::path& path, const zarn::platform::VideoFormat& format) override {
    return real_.open_encoder(path, format);
  }
  std::expected<fs::path, zarn::platform::VideoError> create_temp_file(std::string_view name) override {
    return real_.create_temp_file(name);
  }

 private:
  struct Grabber final : zarn::platform::FrameGrabber {
    Grabber(std::unique_ptr<zarn::platform::FrameGrabber> real, std::int64_t& last)
        : real_(std::move(real)), last_(last) {}
    std::expected<std::unique_ptr<zarn::platform::FrameBuffer>, zarn::platform::VideoError> make_buffer(
        zarn::platform::BufferUse use) override {
      return real_->make_buffer(use);
    }
    void grab(zarn::platform::FrameBuffer& frame) override {
      real_->grab(frame);
      // Taken after the real grab returns and overwritten each time, so the value left at the end
      // belongs to the last frame. It is a plain integer, to be read once the recording is over.
      last_ = steady_now_ns();
    }
    std::unique_ptr<zarn::platform::FrameGrabber> real_;
    std::int64_t& last_;
  };
  zarn::platform::VideoRecorder& real_;
};

// The program's recorder with another x264 preset, to weigh the choice.
class PresetRecorder final : public zarn::platform::VideoRecorder {
 public:
  explicit PresetRecorder(std::string preset) : preset_(std::move(preset)) {}
  std::expected<std::unique_ptr<zarn::platform::FrameGrabber>, zarn::platform::VideoError> open_grabber(
      const zarn::platform::VideoArea& area) override {
    auto grabber = zarn::linux_video::X11FrameGrabber::open(area);
    if (!grabber) return std::unexpected(grabber.error());
    return std::move(*grabber);
  }
  std::expected<std::unique_ptr<zarn::platform::VideoEncoder>, zarn::platform::VideoError> open_encoder(
      const fs::path& path, const zarn::platform::VideoFormat& format) override {
    // Only the preset differs from the defaults here; the quality stays at crf, so two presets are
    // compared at the same setting.
    auto encoder = zarn::linux_video::FfmpegEncoder::open(path, format, {preset_.c_str(), crf});
    if (!encoder) return std::unexpected(encoder.error());
    return std::move(*encoder);
  }
  std::expected<fs::path, zarn::platform::VideoError> create_temp_file(std::string_view name) override {
    return zarn::linux_video::create_private_temp_file(name);
  }

 private:
  std::string preset_;
};

// Runs in the child. An empty preset selects the recorder the program itself makes, any other the
// PresetRecorder; both are wrapped in the same timing. The result becomes the exit code, which the
// parent checks before it reads the file.
int record(int x, int y, int width, int height, const fs::path& file, const std::string& preset) {
  std::unique_ptr<zarn::platform::VideoRecorder> real;
  if (preset.empty())
    real = zarn::linux_video::make_video_recorder();
  else
    real = std::make_unique<PresetRecorder>(preset);
  TimedRecorder timed(*real);
  const auto recorded = zarn::video::record_video_file(timed, file, zarn::platform::VideoArea{x, y, width, height});
  // Read before anything is printed, so the difference to the last grab holds the finishing of the
  // file and not the reporting.
  const std::int64_t done = steady_now_ns();
  if (!recorded) {
    std::fprintf(stderr, "%s\n", recorded.error().c_str());
    return 1;
  }
  // record_ours parses these two numbers from the start of the child's output, last grab first;
  // nothing may be printed to standard output ahead of them.
  std::printf("%lld %lld\n", static_cast<long long>(timed.last_grab_ns), static_cast<long long>(done));
  return 0;
}

// ---------------------------------------------------------------------------
// Running the recorders as child processes, with their CPU time.

struct Child {
  // Stays -1 when the process could not be started, which compare reports like any other code that
  // is not 0.
  int code = -1;
  double cpu_s = 0;  // user + system
  // Already contained in cpu_s; shown beside it, not to be added.
  double system_s = 0;
  std::int64_t exited_ns = 0;
  std::string out, err;
};

// `name` names the files of its output and errors in the folder.
Child run_child(const std::vector<std::string>& argv, const fs::path& folder, const std::string& name) {
  const fs::path out = folder / (name + ".out"), err = folder / (name + ".err");
  std::vector<char*> args;
  // The pointers lead into the strings of argv, which stay put until the spawn is over; the cast
  // only meets the signature of posix_spawnp.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Child child;
  // Looks the program up in PATH, which finds ffmpeg by its bare name, and reports failure as its
  // return value, not through errno.
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    child.err = "cannot start " + argv[0];
    return child;
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. RUSAGE_CHILDREN would add up all children waited for,
  // and so mix the two recorders.
  wait4(pid, &status, 0, &usage);
  // Read before the output files are, so that their reading does not lengthen the finishing time.
  child.exited_ns = steady_now_ns();
  // A child ended by a signal gets the shell's number: signal 9 becomes 137, so it can never pass
  // for success.
  child.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  child.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  child.system_s = seconds(usage.ru_stime);
  child.out = slurp(out);
  child.err = slurp(err);
  return child;
}

struct Recording {
  std::string recorder;
  int width = 0, height = 0;
  fs::path file;
  Child child;
  // Empty for ffmpeg, and for our child when it did not print both times.
  std::optional<double> exact_finish_s;  // ours: from the end of the last grab to the finished file
  // Set before the child is spawned, so the span in which stalls are counted includes the
  // recorder's start.
  std::int64_t started_ns = 0;
};

// Records in a separate process, so the CPU time holds neither the page drawer nor this program's
// other work. The preset is passed even when empty: main then sees seven arguments, and the empty
// last one selects the program's own recorder.
Recording record_ours(const std::string& self, int width, int height, const std::string& preset,
                      const fs::path& folder) {
  Recording r{"ours", width, height, folder / ("ours-" + std::to_string(width) + ".mp4"), {}, {}, steady_now_ns()};
  r.child =
      run_child({self, "--record", "0", "0", std::to_string(width), std::to_string(height), r.file.string(), preset},
                folder, r.file.stem().string());
  long long last_grab = 0, done = 0;
  // Both numbers must be there; a child that failed prints none and the time stays empty.
  // Nanoseconds become seconds: a difference of 250000000 gives 0.25.
  if (std::sscanf(r.child.out.c_str(), "%lld %lld", &last_grab, &done) == 2)
    r.exact_finish_s = static_cast<double>(done - last_grab) / 1e9;
  return r;
}

Recording record_ffmpeg(const std::string& display, int width, int height, const std::string& preset,
                        const fs::path& folder) {
  Recording r{"ffmpeg", width, height, folder / ("ffmpeg-" + std::to_string(width) + ".mp4"), {}, {}, steady_now_ns()};
  // The same function gives the ceiling for the program's format in compare_presets. Used for both
  // -maxrate and -bufsize, it allows a buffer of one second at that rate.
  const std::string ceiling = std::to_string(zarn::video::bit_rate_ceiling(width, height));
  const std::string size = std::to_string(width) + "x" + std::to_string(height), input = display + "+0,0";
  const std::string quality = std::to_string(crf), file = r.file.string();
  // The frame rate and length are written out here: 15 a second for 7 seconds makes 105 frames.
  // They must change together with the program's own constants, or the two recordings no longer
  // compare. With +faststart ffmpeg moves the index to the front at the end, which counts towards
  // its finishing time.
  const std::vector<std::string> command = {
      "ffmpeg",      "-nostdin", "-hide_banner", "-loglevel",  "error", "-f",       "x11grab", "-framerate", "15",
      "-video_size", size,       "-draw_mouse",  "1",          "-i",    input,      "-t",      "7",          "-c:v",
      "libx264",     "-preset",  preset,         "-crf",       quality, "-maxrate", ceiling,   "-bufsize",   ceiling,
      "-pix_fmt",    "yuv420p",  "-movflags",    "+faststart", "-y",    file};
  r.child = run_child(command, folder, r.file.stem().string());
  return r;
}

// ---------------------------------------------------------------------------
// Reading a recording back.

struct Analysis {
  // When set, the other fields are incomplete and must not be used.
  std::string error;
  std::int64_t frames = 0;
  double duration_s = 0;
  std::vector<std::int64_t> ticks;  // the scene's tick in each frame
  double ssim = 0;
  std::uintmax_t bytes = 0;
};

// Decodes the file frame by frame and judges each picture against the page rendered anew for the
// tick that the frame itself shows. A late or repeated frame therefore does not lower the SSIM; it
// shows up only in the ticks, which check_schedule judges.
Analysis analyse(const ScrollingPage& page, const fs::path& file, int width, int height) {
  Analysis a;
  double ssim_sum = 0;
  const auto summary =
      zarn::test::decode_video(file, zarn::video::video_frames_per_second, [&](const zarn::test::YuvFrame& f) {
        const std::int64_t tick = zarn::bench::read_counter(f);
        a.ticks.push_back(tick);
        // A picture without a matrix was converted with FFmpeg's default, BT.601.
        const LumaMatrix matrix = f.color_space == "bt709" ? LumaMatrix::Bt709 : LumaMatrix::Bt601;
        // The reference has to use the frame's own matrix: the same colours give other luma values
        // under BT.601 than under BT.709, and the SSIM would drop for no fault of the encoding.
        const auto reference = page.reference_luma(tick, 0, 0, width, height, matrix);
        ssim_sum += zarn::bench::ssim(reference, f.planes[0], f.strides[0], width, height);
      });
  if (!summary) {
    a.error = summary.error();
    return a;
  }
  a.frames = summary->frame_count;
  a.duration_s = static_cast<double>(summary->duration_us) / 1e6;
  a.bytes = fs::file_size(file);
  // Without frames the SSIM stays 0 and nothing is divided by zero.
  if (!a.ticks.empty()) a.ssim = ssim_sum / static_cast<double>(a.ticks.size());
  return a;
}

// ---------------------------------------------------------------------------
// The comparison.

// Whether the two recorders take turns, each alone with the scene, or record
// at the same time (the quick mode's way of staying short).
enum class Turns { OneAfterTheOther, Together };

// The defaults are the full comparison. There must be at least one area, since compare takes the
// first as its headline, and each must fit on the screen, as both recorders grab from its top left
// corner.
struct Plan {
  int screen_width = 1920, screen_height = 1080;
  std::vector<std::pair<int, int>> areas = {{1920, 1080}, {1280, 720}};  // the first is the headline
  Turns turns = Turns::OneAfterTheOther;
  std::chrono::milliseconds settle{1000};  // the drawer's start before the first recording
};

Plan plan_for(zarn::bench::RunMode mode) {
  if (mode == zarn::bench::RunMode::Full) return {};
  return {.screen_width = 640,
          .screen_height = 480,
          .areas = {{640, 480}},
          .turns = Turns::Together,
          .settle = std::chrono::milliseconds(250)};
}

// Appends our recording and then ffmpeg's, in this order for both kinds of turns.
void record_area(const std::string& self, const std::string& display, int width, int height, const std::string& preset,
                 const fs::path& folder, Turns turns, std::vector<Recording>& recordings) {
  // The default preset is turned into an empty one, so the child runs the recorder the program
  // really uses and not the PresetRecorder built to resemble it.
  const std::string our_preset = preset == preset_default ? "" : preset;
  if (turns == Turns::Together) {
    // Written by the ffmpeg thread alone and read only after the join; the shared vector is
    // touched by the calling thread only.
    Recording theirs;
    std::thread ffmpeg([&] { theirs = record_ffmpeg(display, width, height, preset, folder); });
    recordings.push_back(record_ours(self, width, height, our_preset, folder));
    ffmpeg.join();
    recordings.push_back(std::move(theirs));
    return;
  }
  recordings.push_back(record_ours(self, width, height, our_preset, folder));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recordings.push_back(record_ffmpeg(display, width, height, preset, folder));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Records all areas while the scene runs, then stops it and analyses the files. Returns 1 if the
// screen or page is not to be had, or if either recorder has no usable headline recording; late
// frames alone do not make it fail.
int compare(const std::string& preset, const fs::path& folder, const Plan& plan) {
  zarn::test::PrivateX x(plan.screen_width, plan.screen_height);
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  ScrollingPage page;
  if (!page.ok()) return 1;
  // The link names the running executable whatever the working directory or argv[0], so the child
  // is this same build.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<Recording> recordings;
  zarn::bench::PageDrawer drawer(page);
  std::this_thread::sleep_for(plan.settle);
  for (const auto& [width, height] : plan.areas) {
    record_area(self, x.name(), width, height, preset, folder, plan.turns, recordings);
  }
  // Stopped before the analysis, so the list of ticks no longer grows while it is checked and the
  // decoding does not compete with the drawing.
  drawer.stop();

  const auto [headline_width, headline_height] = plan.areas.front();
  const std::string headline = std::to_string(headline_width) + "x" + std::to_string(headline_height);
  std::printf("video benchmark: Xvfb %dx%d, a text page scrolling %d px per tick redrawn at %d Hz\n", plan.screen_width,
              plan.screen_height, zarn::bench::scroll_per_tick, zarn::bench::ticks_per_second);
  if (plan.turns == Turns::Together) std::printf("the two recorders ran at the same time\n");
  std::printf("both recorders: x264 preset %s, crf %d, rate ceiling as maxrate and bufsize; %d cores\n", preset.c_str(),
              crf, static_cast<int>(std::thread::hardware_concurrency()));
  std::printf("%-8s %-10s %6s %9s %5s %5s %5s %7s %12s %13s %8s %7s\n", "recorder", "area", "frames", "length s",
              "late", "rep.", "early", "stalls", "cpu s (sys)", "finish s", "file KB", "SSIM Y");
  // -1 marks a headline recording that failed or could not be read; a real count starts at 0.
  int ours_bad = -1, ffmpeg_bad = -1;
  double ours_cpu = 0, ffmpeg_cpu = 0;
  for (const Recording& r : recordings) {
    const std::string area = std::to_string(r.width) + "x" + std::to_string(r.height);
    if (r.child.code != 0) {
      std::printf("%-8s %-10s failed: %s\n", r.recorder.c_str(), area.c_str(), r.child.err.c_str());
      continue;
    }
    const Analysis a = analyse(page, r.file, r.width, r.height);
    if (!a.error.empty()) {
      std::printf("%-8s %-10s unreadable: %s\n", r.recorder.c_str(), area.c_str(), a.error.c_str());
      continue;
    }
    // The period in whole nanoseconds: at 15 frames a second 66666666, so a frame is off schedule
    // beyond about 33 ms.
    const auto schedule =
        zarn::bench::check_schedule(a.ticks, drawer.ticks(), 1000000000 / zarn::video::video_frames_per_second);
    const int stalls = drawer.stalls_between(r.started_ns, r.child.exited_ns);
    // The estimate open to both recorders: it starts at the middle of the span in which the last
    // tick was on screen, and it includes the exit of the process. It is thus coarser than
    // exact_finish_s.
    const double by_counter = static_cast<double>(r.child.exited_ns - schedule.last_grab_ns) / 1e9;
    char finish[32];
    if (r.exact_finish_s)
      std::snprintf(finish, sizeof finish, "%.3f (%.2f)", *r.exact_finish_s, by_counter);
    else
      std::snprintf(finish, sizeof finish, "(%.2f)", by_counter);
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.2f (%.2f)", r.child.cpu_s, r.child.system_s);
    std::printf("%-8s %-10s %6lld %9.3f %5d %5d %5d %7d %12s %13s %8.0f %7.4f\n", r.recorder.c_str(), area.c_str(),
                static_cast<long long>(a.frames), a.duration_s, schedule.late, schedule.repeated, schedule.early,
                stalls, cpu, finish, static_cast<double>(a.bytes) / 1024, a.ssim);
    // Only the first area feeds the closing summary lines; the others appear just in the table.
    if (r.width == headline_width && r.height == headline_height) {
      (r.recorder == "ours" ? ours_bad : ffmpeg_bad) = schedule.late_or_repeated;
      (r.recorder == "ours" ? ours_cpu : ffmpeg_cpu) = r.child.cpu_s;
    }
  }
  std::printf(
      "\nlate, early: grabbed over half a period off the schedule; rep.: an old tick again although a new\n"
      "one was on screen; stalls: ticks the scene itself drew late meanwhile (held against no one).\n"
      "finish s: from the end of the last grab to the finished file, measured inside our recorder;\n"
      "in brackets for both, from the last frame's tick to the recorder's exit.\n");
  std::printf("video %s late or repeated frames: %d (ffmpeg: %d)\n", headline.c_str(), ours_bad, ffmpeg_bad);
  // Prints 0.00 when ffmpeg has no CPU time, and also when our own headline recording failed; the
  // exit code tells a failure from a result.
  std::printf("video %s cpu ratio to ffmpeg: %.2f\n", headline.c_str(), ffmpeg_cpu > 0 ? ours_cpu / ffmpeg_cpu : 0.0);
  return ours_bad < 0 || ffmpeg_bad < 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// --presets: the choice of the x264 preset, on the ideal frames of the scene.

double process_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Renders the frames in memory, so no grabbing, scheduling or drawing enters the figures. A preset
// that cannot be opened is skipped; a frame or finish that fails ends the whole run with 1.
int compare_presets(const fs::path& folder) {
  zarn::test::PrivateX x(1920, 1080);
  if (!x.ok()) return 1;
  ScrollingPage page;
  if (!page.ok()) return 1;
  std::printf(
      "x264 presets at crf %d under the rate ceiling, on 105 ideal frames of the scrolling page, encoded\n"
      "as fast as they come; cpu is the encoder's (user + system), finish the flush and the index.\n\n",
      crf);
  std::printf("%-10s %-10s %12s %10s %9s %9s %8s\n", "preset", "area", "cpu ms/frame", "wall ms/fr", "finish s",
              "file KB", "SSIM Y");
  std::vector<std::uint8_t> frame;
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
    // What making the frames costs alone, to take it out of the encoder's figure.
    const double render_start = process_cpu_s();
    // The same ticks and size as in the encoding loop below, so that this cost can stand for the
    // rendering there. At 4 ticks a frame, frame 10 shows tick 40.
    for (std::int64_t i = 0; i < zarn::video::video_frame_count; ++i)
      page.render_bgrx(i * ticks_per_frame, 0, 0, width, height, frame);
    const double render_cpu = process_cpu_s() - render_start;
    for (const char* preset : {"ultrafast", "superfast", "veryfast", "faster", "fast"}) {
      const fs::path file = folder / (std::string(preset) + "-" + std::to_string(width) + ".mp4");
      const zarn::platform::VideoFormat format{width, height, zarn::video::video_frames_per_second,
                                               zarn::video::bit_rate_ceiling(width, height)};
      auto encoder = zarn::linux_video::FfmpegEncoder::open(file, format, {preset, crf});
      if (!encoder) {
        std::printf("%-10s failed: %s\n", preset, encoder.error().detail.c_str());
        continue;
      }
      const double cpu_start = process_cpu_s();
      const auto wall_start = Clock::now();
      for (std::int64_t i = 0; i < zarn::video::video_frame_count; ++i) {
        page.render_bgrx(i * ticks_per_frame, 0, 0, width, height, frame);
        if (!(*encoder)->add_frame(frame, i)) return 1;
      }
      // Splits the wall time: up to here it goes into the time per frame, which still includes the
      // rendering, and from here into the finishing time.
      const auto finish_start = Clock::now();
      if (!(*encoder)->finish()) return 1;
      const auto wall_end = Clock::now();
      // Read after finish, so the flush is included, and before analyse, whose decoding would
      // otherwise be charged to the encoder. Over 105 frames, 4.2 s would be 40 ms a frame.
      const double cpu = process_cpu_s() - cpu_start - render_cpu;
      const Analysis a = analyse(page, file, width, height);
      const std::string area = std::to_string(width) + "x" + std::to_string(height);
      std::printf(
          "%-10s %-10s %12.1f %10.1f %9.3f %9.0f %8.4f\n", preset, area.c_str(),
          cpu * 1000 / zarn::video::video_frame_count,
          std::chrono::duration<double, std::milli>(finish_start - wall_start).count() / zarn::video::video_frame_count,
          std::chrono::duration<double>(wall_end - finish_start).count(), static_cast<double>(a.bytes) / 1024, a.ssim);
    }
  }
  return 0;
}

}  // namespace

// The --record form is handled first and returns before a folder is made: the child writes into
// its parent's folder. The other forms share one temporary folder, removed at the end unless
// --keep is given.
int main(int argc, char** argv) {
  const zarn::bench::Arguments arguments = zarn::bench::read_arguments(argc, argv);
  const std::vector<std::string>& args = arguments.rest;
  if ((args.size() == 6 || args.size() == 7) && args[0] == "--record")
    return record(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                  std::atoi(args[4].c_str()), args[5], args.size() == 7 ? args[6] : "");
  std::string preset = preset_default;
  // A --preset with nothing after it is ignored and the default stays. The comparison is of whole
  // arguments, so --presets does not match here.
  if (const auto named = std::find(args.begin(), args.end(), "--preset");
      named != args.end() && named + 1 != args.end())
    preset = *(named + 1);
  const bool presets = std::find(args.begin(), args.end(), "--presets") != args.end();
  const bool keep = std::find(args.begin(), args.end(), "--keep") != args.end();
  // mkdtemp replaces the six X's in place, so it needs a writable string and not a literal.
  std::string pattern = (fs::temp_directory_path() / "bench-video-XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  // The mode only shapes the comparison of the recorders; --presets runs in full either way and
  // disregards a preset named with --preset.
  const int code = presets ? compare_presets(folder) : compare(preset, folder, plan_for(arguments.mode));
  if (keep)
    std::printf("the recordings are in %s\n", folder.c_str());
  else
    fs::remove_all(folder);
  return code;
}
