/*
 * Finds a capture's files by key alone, trying all three roles whatever its kind, so an id is
 * enough once the record is gone.
 */
#include "captures/capture_withdrawal.h"

namespace zarn::server {

void remove_capture_files(CaptureFiles& files, std::string_view capture_id) {
  for (const FileRole role : {FileRole::File, FileRole::Poster, FileRole::Thumbnail}) {
    files.remove(file_key(capture_id, role));
  }
}

void withdraw_capture(Database& db, CaptureFiles& files, const Capture& capture) {
  db.delete_capture(capture.id);
  remove_capture_files(files, capture.id);
}

}  // namespace zarn::server
