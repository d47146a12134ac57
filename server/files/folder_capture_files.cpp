/*
 * Serves captures from a FileStore on the service's own side. A client first asks for an upload
 * target and gets form fields with a signed, expiring policy; its POST to /upload then goes to a
 * receiver holding the same key that signed the policy. Serving, bounded reading, storing and
 * removal work on that same store under the same keys. The database and the store are only
 * borrowed, so both must outlive the object.
 */
#include "files/folder_capture_files.h"

#include "base/clock.h"
#include "files/upload_policy.h"
#include "files/upload_receiver.h"

namespace zarn::server {
namespace {

// Room for the form fields and part heads around the file.
constexpr std::uint64_t upload_overhead = 64u << 10;

class FolderCaptureFiles final : public CaptureFiles {
 public:
  FolderCaptureFiles(Database& db, FileStore& files, std::string upload_key, std::uint64_t max_upload_bytes)
      : db_(db), files_(files), upload_key_(std::move(upload_key)), max_upload_bytes_(max_upload_bytes) {}

  void install(Router& router) override {
    // The body limit covers the whole form, not just the file: with a 10 MiB maximum it is
    // 10485760 + 65536 = 10551296 bytes. The route's handler captures this object, so the object
    // must live as long as the route can be called.
    router.add(Route{"POST", "/upload", Lane::Quick, max_upload_bytes_ + upload_overhead, nullptr,
                     [this](const HttpRequest& head) -> std::unique_ptr<BodyReceiver> {
                       return std::make_unique<UploadReceiver>(db_, files_, upload_key_, head);
                     }});
  }

  UploadTarget upload_target(const ExpectedFile& file, std::int64_t lifetime, const std::string& public_url) override {
    // The service's own clock, which checks the policy when the upload comes.
    const std::string policy =
        sign_upload_policy(upload_key_, UploadPolicy{file.key, file.type, file.min, file.max}, unix_now() + lifetime);
    return UploadTarget{public_url + "/upload", {{"Content-Type", file.type}, {"key", file.key}, {"policy", policy}}};
  }

  // The upload itself checks its file and marks it stored in the records.
  std::expected<Arrivals, std::string> note_arrivals(const Capture&) override { return Arrivals{}; }

  void serve(const std::string& key, std::string_view type, FileCaching caching, HttpResponse& res) override {
    std::unique_ptr<FileReader> reader = files_.open(key);
    if (!reader) {
      // Leaves before any caching header is set, so a missing file's answer does not carry the
      // day-long caching of a direct link.
      res.status = 404;
      return;
    }
    res.status = 200;
    // The share page's files are revalidated on each view, so a withdrawn
    // capture stops showing there at once.
    res.set_header("Cache-Control", caching == FileCaching::Immutable ? direct_link_caching : "no-cache");
    res.set_header("Content-Disposition", "inline");
    res.set_file(std::move(reader), type);
  }

  void remove(const std::string& key) override { files_.remove(key); }

  std::expected<std::optional<std::string>, std::string> read(const std::string& key, std::size_t max_bytes) override {
    std::unique_ptr<FileReader> reader = files_.open(key);
    if (!reader) return std::nullopt;
    // The size is compared before anything is read, so the limit also bounds the memory used. A
    // file of exactly max_bytes is still accepted.
    if (reader->size() > max_bytes) return std::unexpected(key + " is larger than " + std::to_string(max_bytes));
    std::string bytes;
    if (!reader->read(0, static_cast<std::size_t>(reader->size()), bytes)) return std::unexpected("cannot read " + key);
    return bytes;
  }

  std::expected<void, std::string> store(const std::string& key, std::string_view bytes, std::string_view) override {
    std::unique_ptr<PendingFile> file = files_.begin(key);
    // The order matters: commit() runs only after begin() gave a file and the whole write
    // succeeded, so a failed write is never committed. The type is not kept, as serve() is told it
    // by its caller.
    if (!file || !file->write(bytes.data(), bytes.size()) || !file->commit()) {
      return std::unexpected("cannot write " + key);
    }
    return {};
  }

  std::unique_ptr<FileReader> open(const std::string& key) override { return files_.open(key); }
  bool remote() const override { return false; }

  std::string media_origin() const override { return {}; }

 private:
  Database& db_;
  FileStore& files_;
  std::string upload_key_;
  std::uint64_t max_upload_bytes_;
};

}  // namespace

std::unique_ptr<CaptureFiles> make_folder_capture_files(Database& db, FileStore& files, std::string upload_key,
                                                        std::uint64_t max_upload_bytes) {
  return std::make_unique<FolderCaptureFiles>(db, files, std::move(upload_key), max_upload_bytes);
}

}  // namespace zarn::server
