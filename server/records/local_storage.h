// The single-machine storage: records in one SQLite file, files in a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "records/storage.h"

namespace zarn::server {

std::expected<std::unique_ptr<Database>, std::string> open_sqlite_database(const std::filesystem::path& file);

// Files live under `folder`; unfinished ones under `folder`/.incoming, which is
// emptied when the store opens.
std::expected<std::unique_ptr<FileStore>, std::string> open_folder_file_store(const std::filesystem::path& folder);

}  // namespace zarn::server
