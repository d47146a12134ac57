// The one rule of an account's quota, for every record store: whether one
// more capture fits beside what the account already holds.
#pragma once

#include <cstdint>

#include "base/service_settings.h"
#include "records/storage.h"

namespace zarn::server {

// What an account holds now; an upload past its lifetime counts for nothing,
// as the sweep is about to drop it.
struct QuotaUse {
  std::uint64_t stored_bytes = 0;  // confirmed captures and open uploads
  std::uint64_t unconfirmed_bytes = 0;
  std::uint64_t open_uploads = 0;
};

inline CaptureAdmission admit_capture(const Capture& capture, const CaptureQuota& quota, const QuotaUse& use) {
  auto passes = [](std::uint64_t limit, std::uint64_t held, std::uint64_t more) {
    return limit != 0 && (held > limit || more > limit - held);
  };
  if (passes(quota.open_uploads, use.open_uploads, 1)) return CaptureAdmission::TooManyOpenUploads;
  if (passes(quota.stored_bytes, use.stored_bytes, capture.bytes)) return CaptureAdmission::StoredBytesFull;
  if (passes(quota.unconfirmed_bytes, use.unconfirmed_bytes, capture.bytes)) {
    return CaptureAdmission::UnconfirmedBytesFull;
  }
  return CaptureAdmission::Added;
}

}  // namespace zarn::server
