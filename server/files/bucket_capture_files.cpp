#include "files/bucket_capture_files.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "base/identifiers.h"
#include "files/file_signature.h"

namespace zarn::server {
namespace {

// Long enough to load a seven-second video; a withdrawn capture's address
// stops working within this time.
constexpr std::int64_t download_lifetime = 300;

// The store checks signatures against its own clock, never the service's
// test clock.
std::int64_t store_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An object read in ranged GETs, each on the worker that asks.
class BucketObjectReader final : public FileReader {
 public:
  BucketObjectReader(const s3::ObjectClient& objects, std::string key, std::uint64_t size)
      : objects_(objects), key_(std::move(key)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool remote() const override { return true; }
  bool read(std::uint64_t offset, std::size_t length, std::string& out) override {
    auto bytes = objects_.get_range(key_, offset, length);
    if (!bytes || !*bytes) return false;
    out += **bytes;
    return true;
  }

 private:
  const s3::ObjectClient& objects_;
  const std::string key_;
  const std::uint64_t size_;
};

class BucketCaptureFiles final : public CaptureFiles {
 public:
  BucketCaptureFiles(Database& db, s3::Credentials credentials, s3::Location location)
      : db_(db),
        credentials_(credentials),
        location_(location),
        origin_(s3::endpoint_origin(location_)),
        objects_(std::move(credentials), std::move(location)) {}

  void install(Router&) override {}

  UploadTarget upload_target(const ExpectedFile& file, std::int64_t lifetime, const std::string&) override {
    s3::PostTarget post = s3::sign_post_policy(credentials_, location_, file.key, file.type,
                                               s3::SizeRange{file.min, file.max}, store_now(), lifetime);
    return UploadTarget{std::move(post.url), std::move(post.fields)};
  }

  std::expected<Arrivals, std::string> note_arrivals(const Capture& capture) override {
    auto file = examine(capture, FileRole::File);
    if (!file) return std::unexpected(file.error());
    Found poster = Found::Missing;
    if (capture.kind == CaptureKind::Video) {
      auto examined = examine(capture, FileRole::Poster);
      if (!examined) return std::unexpected(examined.error());
      poster = *examined;
    }
    if (*file == Found::Mistyped || poster == Found::Mistyped) {
      Arrivals arrivals;
      for (const auto& [role, found] : {std::pair{FileRole::File, *file}, std::pair{FileRole::Poster, poster}}) {
        if (found != Found::Mistyped) continue;
        remove(file_key(capture.id, role));
        if (!arrivals.mistyped) arrivals.mistyped = std::string(file_type(capture.kind, role));
      }
      return arrivals;
    }
    if (*file == Found::Whole) db_.mark_stored(capture.id, false);
    if (poster == Found::Whole) db_.mark_stored(capture.id, true);
    return Arrivals{};
  }

  // The redirect is never kept, whatever `caching` asks: each view asks the
  // service again, so a withdrawn capture stops showing (after at most the
  // signed address's lifetime, for a fetch already redirected).
  void serve(const std::string& key, std::string_view type, FileCaching, HttpResponse& res) override {
    res.status = 302;
    res.set_header("Location", s3::presign_get(credentials_, location_, key, type, store_now(), download_lifetime));
    res.set_header("Cache-Control", "no-store");
  }

  std::expected<std::optional<std::string>, std::string> read(const std::string& key, std::size_t max_bytes) override {
    return objects_.get(key, max_bytes);
  }

  std::expected<void, std::string> store(const std::string& key, std::string_view bytes,
                                         std::string_view type) override {
    return objects_.put(key, bytes, type);
  }

  std::unique_ptr<FileReader> open(const std::string& key) override {
    auto size = objects_.object_size(key);
    if (!size || !*size) return nullptr;
    return std::make_unique<BucketObjectReader>(objects_, key, **size);
  }

  bool remote() const override { return true; }

  std::string media_origin() const override { return origin_; }

  void remove(const std::string& key) override {
    if (auto removed = objects_.remove(key); !removed) {
      std::fprintf(stderr, "zarn-cloud: cannot delete %s from the bucket: %s\n", key.c_str(), removed.error().c_str());
    }
  }

 private:
  enum class Found { Missing, Whole, Mistyped };

  // Whether a file of the capture is in the bucket whole, and whether it
  // opens as its type: a client may post any bytes under the type its form
  // names, and nothing but the service looks at them.
  std::expected<Found, std::string> examine(const Capture& capture, FileRole role) const {
    auto start = objects_.object_start(file_key(capture.id, role), signature_bytes);
    if (!start) return std::unexpected(start.error());
    if (!*start) return Found::Missing;
    // The policy holds the file to the announced size; a different one is
    // not the file that was announced.
    if (role == FileRole::File && (*start)->size != capture.bytes) return Found::Missing;
    const FileEnd end = (*start)->size <= (*start)->bytes.size() ? FileEnd::Reached : FileEnd::NotYet;
    const SignatureVerdict verdict = check_signature(file_type(capture.kind, role), (*start)->bytes, end);
    return verdict == SignatureVerdict::Matches ? Found::Whole : Found::Mistyped;
  }

  Database& db_;
  s3::Credentials credentials_;
  s3::Location location_;
  std::string origin_;  // named by every page
  s3::ObjectClient objects_;
};

}  // namespace

std::unique_ptr<CaptureFiles> make_bucket_capture_files(Database& db, s3::Credentials credentials,
                                                        s3::Location location) {
  return std::make_unique<BucketCaptureFiles>(db, std::move(credentials), std::move(location));
}

}  // namespace zarn::server
