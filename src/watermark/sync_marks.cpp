/*
 * Keeps small files in the watermark folder that record whether the local design and the account's
 * agree. Two of them count by their presence alone, while the third holds JSON with the account
 * and a digest of the agreed design. Comparing that digest with a fresh one shows whether a design
 * has changed since.
 */
#include "watermark/sync_marks.h"

#include <openssl/sha.h>

#include <array>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace zarn::watermark {

// The digest covers the JSON text, so a change in how watermark_json writes a design makes earlier
// digests stop matching.
std::string watermark_digest(const cloud::Watermark& watermark) {
  const std::string text = cloud::watermark_json(watermark);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string hex;
  constexpr std::string_view digits = "0123456789abcdef";
  for (unsigned char byte : digest) {
    // The high half comes first: 0x3f adds "3f", and 32 bytes make 64 characters.
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

bool has_matched(const std::filesystem::path& folder) {
  std::error_code error;
  // With an error code passed, a failed lookup does not throw and reads as no marker.
  return std::filesystem::exists(folder / matched_file, error);
}

void record_agreement(const std::filesystem::path& folder, const std::string& account, const cloud::Watermark& agreed) {
  (void)platform::replace_file(folder / matched_file, "");
  // The replace handler used below writes a substitute for invalid UTF-8, where dump would throw
  // by default.
  nlohmann::ordered_json record;
  record["account"] = account;
  record["digest"] = watermark_digest(agreed);
  (void)platform::replace_file(folder / agreed_file,
                               record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  std::error_code error;
  std::filesystem::remove(folder / unsent_file, error);
}

std::optional<Agreement> read_agreement(const std::filesystem::path& folder) {
  const auto text = platform::read_regular_file(folder / agreed_file, max_agreement_file_bytes);
  if (!text) return std::nullopt;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto account = parsed.find("account");
  const auto digest = parsed.find("digest");
  // The types are checked first because get on a value that is not a string throws.
  if (account == parsed.end() || digest == parsed.end() || !account->is_string() || !digest->is_string()) {
    return std::nullopt;
  }
  return Agreement{account->get<std::string>(), digest->get<std::string>()};
}

bool has_unsent(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::exists(folder / unsent_file, error);
}

void mark_unsent(const std::filesystem::path& folder) { (void)platform::replace_file(folder / unsent_file, ""); }

}  // namespace zarn::watermark
