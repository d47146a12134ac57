#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/app.h"
#include "core/store.h"

namespace zarn {

// The folder inside the user's Pictures folder that holds the copies.
inline constexpr const char* pictures_subfolder = "Screen ZARN";

// "Screen ZARN 2027-01-05 at 14.03.22.png" in local time, a video ".mp4";
// the second and later files of the same second get " (2)", " (3)", ...
std::string copy_name(std::uint64_t taken_at, CaptureMedia media, int counter);

// Writes the capture whole under the first free name of its second in
// `pictures`/Screen ZARN, which is made when missing. Errors are the system's texts.
std::expected<std::filesystem::path, std::string> write_pictures_copy(const std::filesystem::path& pictures,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      CaptureMedia media, std::uint64_t taken_at);

// What became of the copy a flow asked for.
struct KeptCopy {
  std::string path;     // empty when no copy was written
  std::string problem;  // what to tell the user; empty when all went well or was told before
};

// The copy when the user keeps one. A folder that cannot be written is told
// once a run, so that a broken folder does not bury every later notice.
KeptCopy keep_pictures_copy(App& app, std::span<const std::uint8_t> bytes, CaptureMedia media, std::uint64_t taken_at);

// Adds the problem to the notice the flow ended with (as a problem).
void tell_copy_problem(App& app, const KeptCopy& copy);

}  // namespace zarn
