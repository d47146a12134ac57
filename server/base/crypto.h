// Randomness, encodings, hashes and signatures of the reference service, on OpenSSL.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::server {

// Bytes from the system's cryptographic random source. Aborts the process if
// that source fails: nothing the service hands out may be guessable.
std::string random_bytes(std::size_t count);
// base64url without padding of `bytes` random bytes.
std::string random_token(std::size_t bytes = 32);
// Lower-case hex of `bytes` random bytes.
std::string random_hex(std::size_t bytes);

std::string to_hex(std::string_view bytes);
std::string base64url(std::string_view bytes);  // no padding
std::optional<std::string> base64url_decode(std::string_view text);
// Standard alphabet with "=" padding; the decoder is strict.
std::string base64(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

std::string sha256(std::string_view data);  // raw 32 bytes
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
// Constant-time comparison of two secrets.
bool same_secret(std::string_view a, std::string_view b);

// Slow salted password hash (scrypt) in a self-describing text form.
std::string hash_password(std::string_view password);
bool verify_password(std::string_view password, std::string_view stored);

// The Ed25519 key that signs ID tokens.
class SigningKey {
 public:
  // Reads the PEM file, or creates it (owner-only) with a fresh key.
  static std::expected<SigningKey, std::string> load_or_create(const std::filesystem::path& file);

  std::string sign(std::string_view data) const;  // raw 64-byte signature
  bool verify(std::string_view data, std::string_view signature) const;
  std::string public_key() const;  // raw 32 bytes
  std::string key_id() const;      // short identifier derived from the public key

 private:
  struct Key;
  explicit SigningKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
  std::shared_ptr<Key> key_;
};

// Reads a file of raw secret bytes, or creates it (owner-only) with `bytes`
// fresh random bytes.
std::expected<std::string, std::string> load_or_create_secret(const std::filesystem::path& file, std::size_t bytes);

}  // namespace zarn::server
