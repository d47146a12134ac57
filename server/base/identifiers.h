// The service's own identifiers as they appear in addresses and upload keys:
// capture identifiers (32 lower-case hex digits), share parts of share links
// (32 base64url characters) and the keys of stored files. Anything else is not
// one of them, so it is refused before it reaches the records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::server {

inline constexpr std::size_t capture_id_length = 32;
inline constexpr std::size_t share_length = 32;

bool is_capture_id(std::string_view text);
bool is_share(std::string_view text);

// Which file of a capture a key names. A thumbnail is the service's own: no
// client is ever given an upload of one.
enum class FileRole { File, Poster, Thumbnail };

struct FileKey {
  std::string capture_id;
  FileRole role = FileRole::File;
};

// "captures/{id}/file", "captures/{id}/poster" or "captures/{id}/thumbnail";
// parse_file_key() takes the first two only.
std::string file_key(std::string_view capture_id, FileRole role);
std::optional<FileKey> parse_file_key(std::string_view key);

}  // namespace zarn::server
