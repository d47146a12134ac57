// Captures shared on a zarn-cloud of a test's own, as the desktop program
// shares them, and whether their files are still stored.
#pragma once

#include <cstdint>
#include <string>

#include "records/storage.h"
#include "service_process.h"

namespace zarn::server::testing {

// A real picture of `width` × `height`, so that a thumbnail can be made of it.
std::string real_png(std::uint32_t width, std::uint32_t height);
// Opens as an MP4 by its first box, but is nothing more.
std::string mp4_file(std::size_t size);

struct Shared {
  std::string id;
  std::string page;  // the share link
  std::string file;
  std::string poster;
};

class CaptureSharer {
 public:
  explicit CaptureSharer(const cloud::testing::ServiceProcess& service) : service_(service) {}

  // Starts, sends and confirms a capture; each one taken a second after the last.
  Shared share(const std::string& token, const std::string& file, CaptureKind kind, const std::string& poster = {},
               std::uint32_t width = 640, std::uint32_t height = 400);

 private:
  const cloud::testing::ServiceProcess& service_;
  std::uint64_t taken_at_ = 1798790400000;
};

// Whether any file of the capture is still stored, in the service's folder or
// in the test bucket (ZARN_TEST_SERVICE_STORAGE).
bool any_file_left(const cloud::testing::ServiceProcess& service, const std::string& id);

}  // namespace zarn::server::testing
