// What this computer remembers about its agreement with the account's design:
// "watermark.matched", an empty marker that the local copy has agreed with an
// account before; "watermark.agreed", which account and which of its designs
// that was; and "watermark.unsent", an empty marker of a local design that has
// not reached the account yet and must not be lost at the next pull.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "cloud/service_client.h"

namespace zarn::watermark {

inline constexpr const char* matched_file = "watermark.matched";
inline constexpr const char* agreed_file = "watermark.agreed";
inline constexpr const char* unsent_file = "watermark.unsent";
// The agreement holds an e-mail address (at most 254 characters) and a digest
// of 64; this leaves room for any address even with every character escaped.
inline constexpr std::size_t max_agreement_file_bytes = 64 * 1024;

struct Agreement {
  std::string account;  // the account's e-mail
  std::string digest;   // watermark_digest of the account's design at that moment
  bool operator==(const Agreement&) const = default;
};

// SHA-256 in hex of the record as the service sends it, so that a design read
// back from the account compares equal to the one that was sent.
std::string watermark_digest(const cloud::Watermark& watermark);

bool has_matched(const std::filesystem::path& folder);

// The local and the account's design have just been brought into agreement:
// the marker and the agreement are written (errors ignored) and an unsent mark
// is dropped, in this order so that a crash in between only sends the design again.
void record_agreement(const std::filesystem::path& folder, const std::string& account, const cloud::Watermark& agreed);

std::optional<Agreement> read_agreement(const std::filesystem::path& folder);

bool has_unsent(const std::filesystem::path& folder);
void mark_unsent(const std::filesystem::path& folder);

}  // namespace zarn::watermark
