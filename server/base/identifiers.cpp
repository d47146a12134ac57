/*
 * Builds and recognises the text forms of captures, share parts and stored-file keys by length and
 * character set alone, with no lookup. file_key() joins prefix, identifier and role without
 * checking the identifier, while parse_file_key() takes a key apart from the front and accepts it
 * only if the whole of it matches. Nothing here keeps state, so calls need no order.
 */
#include "base/identifiers.h"

#include <algorithm>

namespace zarn::server {
namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

constexpr std::string_view key_prefix = "captures/";

}  // namespace

bool is_capture_id(std::string_view text) {
  return text.size() == capture_id_length && std::all_of(text.begin(), text.end(), lower_hex);
}

bool is_share(std::string_view text) {
  return text.size() == share_length && std::all_of(text.begin(), text.end(), base64url_char);
}

std::string file_key(std::string_view capture_id, FileRole role) {
  std::string key(key_prefix);
  key += capture_id;
  switch (role) {
    case FileRole::File:
      key += "/file";
      break;
    case FileRole::Poster:
      key += "/poster";
      break;
    case FileRole::Thumbnail:
      key += "/thumbnail";
      break;
  }
  return key;
}

std::optional<FileKey> parse_file_key(std::string_view key) {
  if (!key.starts_with(key_prefix)) return std::nullopt;
  key.remove_prefix(key_prefix.size());
  // The size test must come first, as it keeps the index in range: 32 digits with nothing after
  // them are refused before position 32 is read.
  if (key.size() <= capture_id_length || key[capture_id_length] != '/') return std::nullopt;
  const std::string_view id = key.substr(0, capture_id_length);
  const std::string_view role = key.substr(capture_id_length + 1);
  if (!is_capture_id(id)) return std::nullopt;
  if (role == "file") return FileKey{std::string(id), FileRole::File};
  if (role == "poster") return FileKey{std::string(id), FileRole::Poster};
  return std::nullopt;
}

}  // namespace zarn::server
