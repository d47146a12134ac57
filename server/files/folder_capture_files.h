// Capture files that pass through the service: POST /upload takes them,
// checked against a policy the service signed itself, into a FileStore.
#pragma once

#include <memory>
#include <string>

#include "files/capture_files.h"

namespace zarn::server {

std::unique_ptr<CaptureFiles> make_folder_capture_files(Database& db, FileStore& files, std::string upload_key,
                                                        std::uint64_t max_upload_bytes);

}  // namespace zarn::server
