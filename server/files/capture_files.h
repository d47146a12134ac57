// Where the files of captures live: how a client sends one, how the service
// learns that it has arrived, how a share page shows it and how it goes. The
// files either pass through the service into a folder, or go from the client
// straight to an object store.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/identifiers.h"
#include "http/http_message.h"
#include "http/router.h"
#include "records/storage.h"

namespace zarn::server {

// The Cache-Control of the direct links: a day, and never revalidated within
// it, as what a key holds is written once.
inline constexpr const char* direct_link_caching = "public, max-age=86400, immutable";

// The type a file of a capture is announced, checked and served as.
inline std::string_view file_type(CaptureKind kind, FileRole role) {
  return kind == CaptureKind::Video && role == FileRole::File ? "video/mp4" : "image/png";
}

// A file the client may send: its key, its type and the bounds of its size.
struct ExpectedFile {
  std::string key;
  std::string type;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

// A multipart form upload: the fields in the order to send, the file last.
struct UploadTarget {
  std::string url;
  std::vector<std::pair<std::string, std::string>> fields;
};

// What a store found when it noted the arrivals of a capture's files.
struct Arrivals {
  // The announced type of a file that arrived as something else. The store
  // has deleted every such file of the capture and noted nothing of it.
  std::optional<std::string> mistyped;
};

// How long browsers and proxies may keep a served file.
enum class FileCaching {
  Revalidate,  // asked again at each view: the share page's own files
  Immutable,   // the direct links: the bytes at the address never change
};

class CaptureFiles {
 public:
  virtual ~CaptureFiles() = default;

  // Routes of the store's own, if any.
  virtual void install(Router& router) = 0;
  // Where the client sends `file`, for `lifetime` seconds from now;
  // `public_url` is the service's own address.
  virtual UploadTarget upload_target(const ExpectedFile& file, std::int64_t lifetime,
                                     const std::string& public_url) = 0;
  // Notes in the records which files of `capture` have arrived whole and
  // open as their type; an error when the store cannot tell now.
  virtual std::expected<Arrivals, std::string> note_arrivals(const Capture& capture) = 0;
  // Answers a request for the stored file of `key`; 404 when there is none.
  virtual void serve(const std::string& key, std::string_view type, FileCaching caching, HttpResponse& res) = 0;
  virtual void remove(const std::string& key) = 0;
  // All of the stored file of `key` when it has at most `max_bytes`; none
  // when there is no such file; an error when the store cannot tell.
  virtual std::expected<std::optional<std::string>, std::string> read(const std::string& key,
                                                                      std::size_t max_bytes) = 0;
  // Keeps a file the service made itself (a thumbnail) under `key`.
  virtual std::expected<void, std::string> store(const std::string& key, std::string_view bytes,
                                                 std::string_view type) = 0;
  // The stored file, for a worker: opening and reading a remote one
  // (FileReader::remote()) go over the network, so the connection hands its
  // reads to a worker too. None when there is no such file or the store
  // cannot tell.
  virtual std::unique_ptr<FileReader> open(const std::string& key) = 0;
  // Whether the files are on another machine (a bucket), so that reading
  // them goes over the network.
  virtual bool remote() const = 0;
  // Where a browser loads the files from when not from the service itself
  // (for the pages' Content-Security-Policy); empty for the service alone.
  virtual std::string media_origin() const = 0;
};

}  // namespace zarn::server
