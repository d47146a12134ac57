// Taking a capture away, whoever asks: its owner through the API or the
// dashboard, the sweeper of expired captures, the deletion of an account.
#pragma once

#include <string_view>

#include "files/capture_files.h"
#include "records/storage.h"

namespace zarn::server {

// Deletes every file a capture may have (the file, a video's poster, the thumbnail).
void remove_capture_files(CaptureFiles& files, std::string_view capture_id);

// Deletes the record, so that nothing is served from that moment, then the files.
void withdraw_capture(Database& db, CaptureFiles& files, const Capture& capture);

}  // namespace zarn::server
