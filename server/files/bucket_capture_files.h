// Capture files in an S3-compatible object store. The service never carries
// the bytes: the client uploads straight to the bucket through a POST form
// whose signed policy pins the key, the type and the size, the service reads
// the first bytes of the file from the store before it confirms a capture (a
// file that does not open as its type is deleted), and share pages send the
// browser to a short-lived signed address that pins the answer's type.
#pragma once

#include <memory>

#include "files/capture_files.h"
#include "files/s3_objects.h"

namespace zarn::server {

std::unique_ptr<CaptureFiles> make_bucket_capture_files(Database& db, s3::Credentials credentials,
                                                        s3::Location location);

}  // namespace zarn::server
