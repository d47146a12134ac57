// What the service itself asks of the object store, over libcurl with SigV4:
// how large a stored object is and how it begins, reading and writing the
// small files the service makes itself (thumbnails), and deleting one.
// Clients' uploads and downloads go between the store and the client
// directly (s3_signing.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/s3_signing.h"

namespace zarn::server::s3 {

// From `file` when it is given: the shared-credentials format of the AWS tools
// ([default] with aws_access_key_id, aws_secret_access_key and optionally
// aws_session_token), refused when group or others may open it. Otherwise from
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN. Error texts
// name what is missing, never a secret.
std::expected<Credentials, std::string> load_s3_credentials(const std::filesystem::path& file);

struct Timeouts {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds total{20'000};
};

// The beginning of a stored object, and the size of all of it.
struct ObjectStart {
  std::uint64_t size = 0;
  std::string bytes;  // at most what was asked for; all of it when the object is shorter
};

// Each call is one request on a connection of its own; safe to use from
// several threads at once.
class ObjectClient {
 public:
  ObjectClient(Credentials credentials, Location location, Timeouts timeouts = {});

  // The object's size; none when the store answers 404. Any other answer or a
  // transport failure is an error.
  std::expected<std::optional<std::uint64_t>, std::string> object_size(std::string_view key) const;
  // The first `count` bytes (1 to 4096) of the object with its size, from one
  // ranged GET, so that both describe the same object; none when the store
  // answers 404.
  std::expected<std::optional<ObjectStart>, std::string> object_start(std::string_view key, std::size_t count) const;
  // All of the object, when it has at most `max_bytes`; none when the store
  // answers 404.
  std::expected<std::optional<std::string>, std::string> get(std::string_view key, std::size_t max_bytes) const;
  // `length` bytes (at most 1 MiB) of the object from `offset`, fewer only at
  // its end; none when the store answers 404.
  std::expected<std::optional<std::string>, std::string> get_range(std::string_view key, std::uint64_t offset,
                                                                   std::size_t length) const;
  // Stores `bytes` as the object, of type `type`.
  std::expected<void, std::string> put(std::string_view key, std::string_view bytes, std::string_view type) const;
  // Deletes the object; a missing one (404) counts as deleted.
  std::expected<void, std::string> remove(std::string_view key) const;

 private:
  Credentials credentials_;
  Location location_;
  Timeouts timeouts_;
};

}  // namespace zarn::server::s3
