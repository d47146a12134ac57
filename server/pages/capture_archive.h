// "Download all my captures": a zip of the account's files, made while it is
// sent. Its entries are stored as they are (PNG and MP4 do not shrink), so
// the archive's size is known before a byte is read and the connection sends
// it like any stored file; the checksums are taken as the bytes go by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/capture_files.h"
#include "http/file_reader.h"
#include "records/storage.h"

namespace zarn::server {

// One file of the archive: where it is stored and the name it gets.
struct ArchiveEntry {
  std::string key;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;  // shown as the entry's time
};

// The archive's entry for a capture's file: "screenshot-2027-01-01-093000-ab12cd34.png".
std::string archive_name(const Capture& capture);

// The zip of `entries` (ZIP64 when it needs to be), read from `files`, which
// outlives it. Each entry's file is opened only while it is being read.
std::unique_ptr<FileReader> make_capture_archive(CaptureFiles& files, std::vector<ArchiveEntry> entries);

}  // namespace zarn::server
