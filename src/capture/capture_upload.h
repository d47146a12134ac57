#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "cloud/service_client.h"
#include "core/app.h"
#include "core/store.h"

namespace zarn {

// A finished capture on its way to the service: the file, what the service is
// told of it, and a video's poster.
struct SharedFile {
  std::span<const std::uint8_t> bytes;
  cloud::Metadata metadata;
  std::span<const std::uint8_t> poster;  // empty for a picture
  CaptureMedia media = CaptureMedia::Picture;
  std::string local_file;  // its copy in Pictures; empty when none was kept
};

// The notice once the file is online: with the link on the clipboard, or not.
struct SharedTexts {
  const char* link_copied;
  const char* link_in_list;
};

// Announces the file, sends a video's poster (its result does not matter) and
// the file, and confirms it; a capture whose file never arrived is withdrawn.
std::expected<cloud::Started, cloud::ServiceError> upload_capture(const App& app, const std::string& token,
                                                                  const SharedFile& file);

// The link to the clipboard, the entry at the top of the list (saved), the
// notice, and the link in the browser when the user asked for that.
void record_shared(App& app, const cloud::Started& started, const SharedFile& file, const SharedTexts& texts);

}  // namespace zarn
