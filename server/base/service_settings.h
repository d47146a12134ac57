// What the service's rooms are told at start: where it is reached from, its
// one client, how long tokens and uploads last, how accounts are made and
// what each may hold.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::server {

// Who may make an account: anyone, the holders of an invite code, nobody.
enum class SignUpMode { Open, Invite, Closed };

// A standard token bucket: `burst` at once, refilled at `per_hour`.
struct RateLimit {
  std::uint32_t burst = 0;
  std::uint32_t per_hour = 0;
};

struct SignUpSettings {
  SignUpMode mode = SignUpMode::Open;
  // One address (an IPv6 /64 counts as one), and the whole service.
  RateLimit per_address{3, 6};
  RateLimit overall{30, 600};
};

// What one account may hold; 0 is no limit.
struct CaptureQuota {
  std::uint32_t open_uploads = 20;               // started, not confirmed, not expired
  std::uint64_t stored_bytes = 10ull << 30;      // every capture's announced bytes
  std::uint64_t unconfirmed_bytes = 1ull << 30;  // of the open uploads
};

struct ServiceSettings {
  std::string public_url;  // no trailing slash
  std::string client_id;
  std::int64_t token_lifetime = 3600;
  std::int64_t upload_lifetime = 900;
  std::uint64_t max_upload_bytes = 256ull << 20;
  SignUpSettings sign_up;
  CaptureQuota quota;
};

}  // namespace zarn::server
