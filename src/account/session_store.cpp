/*
 * Keeps a refresh token in the credential store, cut into numbered pieces when it is too long for
 * one entry. The main entry holds either the token itself or a marker with the number of pieces,
 * and piece_count tells the two apart. Loading and deleting both start from that entry, since it
 * alone says how many pieces there are.
 */
#include "account/session_store.h"

#include <charconv>

namespace zarn {
namespace {

// UTF-8 continuation bytes have the top bits 10: in C3 A9 only C3 starts a character.
bool starts_character(unsigned char byte) { return (byte & 0xC0U) != 0x80U; }

}  // namespace

std::string piece_account(std::size_t index) { return std::string(session_account) + "." + std::to_string(index); }

std::optional<std::size_t> piece_count(const std::string& value) {
  const std::string_view prefix = piece_marker_prefix;
  if (!value.starts_with(prefix)) return std::nullopt;
  std::string_view digits = std::string_view(value).substr(prefix.size());
  // std::from_chars takes no plus sign, so it is dropped first: "+2" reads as 2, while "2x" and
  // "0" are no count.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (n < 1 || n > max_pieces) return std::nullopt;
  return n;
}

std::vector<std::string> cut_into_pieces(const std::string& value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!starts_character(static_cast<unsigned char>(value[i]))) continue;
    // Cuts only when a further character starts, so a value of exactly piece_length characters
    // stays whole and no character is split.
    if (characters == piece_length) {
      pieces.push_back(value.substr(start, i - start));
      start = i;
      characters = 0;
    }
    ++characters;
  }
  if (start < value.size() || pieces.empty()) pieces.push_back(value.substr(start));
  return pieces;
}

std::expected<void, std::string> save_refresh_token(platform::CredentialStore* store, const std::string& value) {
  // Goes first because the old marker is needed to find the old pieces; if the save then fails,
  // the earlier token is gone as well.
  delete_refresh_token(store);
  if (store == nullptr) return std::unexpected(std::string(no_password_store));
  const std::vector<std::string> pieces = cut_into_pieces(value);
  if (pieces.size() == 1) return store->write(session_account, value);
  if (pieces.size() > max_pieces) return std::unexpected(std::string(session_too_long));

  const auto remove_pieces = [&] {
    for (std::size_t i = 1; i <= pieces.size(); ++i) store->remove(piece_account(i));
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (auto written = store->write(piece_account(i + 1), pieces[i]); !written) {
      remove_pieces();
      return written;
    }
  }
  // The marker is written last, so it never announces pieces that were not written.
  if (auto written = store->write(session_account, piece_marker_prefix + std::to_string(pieces.size())); !written) {
    remove_pieces();
    return written;
  }
  return {};
}

std::optional<std::string> load_refresh_token(platform::CredentialStore* store) {
  if (store == nullptr) return std::nullopt;
  std::optional<std::string> head = store->read(session_account);
  if (!head) return std::nullopt;
  const std::optional<std::size_t> count = piece_count(*head);
  if (!count) return head;
  std::string joined;
  for (std::size_t i = 1; i <= *count; ++i) {
    std::optional<std::string> piece = store->read(piece_account(i));
    // One missing piece makes the token unusable, so no partial token is returned.
    if (!piece) return std::nullopt;
    joined += *piece;
  }
  return joined;
}

void delete_refresh_token(platform::CredentialStore* store) {
  if (store == nullptr) return;
  if (const std::optional<std::string> head = store->read(session_account)) {
    if (const std::optional<std::size_t> count = piece_count(*head)) {
      for (std::size_t i = 1; i <= *count; ++i) store->remove(piece_account(i));
    }
  }
  store->remove(session_account);
}

}  // namespace zarn
