// Capture files in an S3-compatible object store. The service never carries
// the bytes: the client uploads straight to the bucket through a POST form
// whose signed policy pins the key, the type and the size, the service asks
// the store whether the file is there before it confirms a capture, and share
// pages send the browser to a short-lived signed address.
#pragma once

#include <memory>

#include "capture_files.h"
#include "s3_objects.h"

namespace zarn::server {

std::unique_ptr<CaptureFiles> make_bucket_capture_files(Database& db, s3::Credentials credentials,
                                                        s3::Location location);

}  // namespace zarn::server
