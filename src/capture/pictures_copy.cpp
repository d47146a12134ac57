/*
 * Keeps an optional extra copy of a finished capture in the user's pictures folder, under a name
 * made from the local time it was taken. keep_pictures_copy checks the setting, has
 * write_pictures_copy create the file and turns a failure into a message for the user.
 * tell_copy_problem adds that message to whatever notice stands at that moment, so it belongs
 * after the flow has set its own.
 */
#include "capture/pictures_copy.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/notice.h"
#include "platform/files.h"

namespace zarn {

namespace {

// A burst of captures in one second gets this many names before giving up.
constexpr int max_counter = 999;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string copy_name(std::uint64_t taken_at, CaptureMedia media, int counter) {
  // taken_at counts milliseconds: 5000 and 5999 both become second 5 and so share a name, which is
  // why a counter is needed.
  const time_t seconds = static_cast<time_t>(taken_at / 1000);
  struct tm local {};
  ::localtime_r(&seconds, &local);
  std::array<char, 64> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d at %H.%M.%S", &local);
  std::string name = std::string(pictures_subfolder) + " " + stamp.data();
  if (counter > 1) name += " (" + std::to_string(counter) + ")";
  return name + (media == CaptureMedia::Video ? ".mp4" : ".png");
}

std::expected<std::filesystem::path, std::string> write_pictures_copy(const std::filesystem::path& pictures,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      CaptureMedia media, std::uint64_t taken_at) {
  const std::filesystem::path folder = pictures / pictures_subfolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  for (int counter = 1; counter <= max_counter; ++counter) {
    const std::filesystem::path path = folder / copy_name(taken_at, media, counter);
    // Creating the file is itself the test for a free name, so no separate check can go stale.
    // Only Taken moves on to the next counter; for another error a new name would not help.
    auto made = platform::create_new_file(path, as_text(bytes), platform::FileAccess::Readable);
    if (made) return path;
    if (made.error().kind != platform::NewFileError::Kind::Taken) return std::unexpected(made.error().text);
  }
  return std::unexpected(std::string("every name of that second is taken"));
}

KeptCopy keep_pictures_copy(App& app, std::span<const std::uint8_t> bytes, CaptureMedia media, std::uint64_t taken_at) {
  {
    // Held just to read the setting, so that the disk write below does not block other users of
    // the store.
    std::lock_guard lock(app.state.store_mutex);
    if (!app.state.store.keep_copy) return {};
  }
  const std::filesystem::path& pictures = app.config.pictures_folder;
  if (pictures.empty()) return {};
  auto written = write_pictures_copy(pictures, bytes, media, taken_at);
  if (written) return KeptCopy{.path = written->string()};
  std::fprintf(stderr, "could not keep a copy in %s: %s\n", (pictures / pictures_subfolder).c_str(),
               written.error().c_str());
  // exchange returns the old value, so one failing call gets false and reports; later ones leave
  // only the line on stderr.
  if (app.state.pictures_copy_problem_told.exchange(true)) return {};
  return KeptCopy{.problem = "Could not keep a copy in " + (pictures / pictures_subfolder).string() + ": " +
                             written.error() + "."};
}

void tell_copy_problem(App& app, const KeptCopy& copy) {
  if (copy.problem.empty()) return;
  std::lock_guard lock(app.state.notice_mutex);
  // The earlier text stays in front, but the whole notice becomes a Problem even if it was an Info
  // before.
  std::string text = app.state.notice ? app.state.notice->text + " " + copy.problem : copy.problem;
  app.state.notice = Notice{NoticeKind::Problem, std::move(text)};
}

}  // namespace zarn
