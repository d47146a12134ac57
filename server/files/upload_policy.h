// Upload policies: what POST /v1/captures hands out so that a file can be sent
// without a token (key, type, size bounds, expiry), signed with the service's
// upload key, and checked again when the upload arrives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zarn::server {

struct UploadPolicy {
  std::string key;
  std::string type;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

// An upload refused, with its answer.
struct UploadRefusal {
  int status = 400;
  std::string code;
  std::string message;
};

std::string sign_upload_policy(std::string_view secret, const UploadPolicy& policy, std::int64_t expires_at);

std::expected<UploadPolicy, UploadRefusal> verify_upload_policy(std::string_view secret, std::string_view text,
                                                                std::int64_t now);

}  // namespace zarn::server
